#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace zumbrela {

// The languages the window speaks. Simplified Chinese is the language its texts are written
// in; the other two come from the catalogues compiled into the program.
enum class UiLanguage { kSimplifiedChinese, kTraditionalChinese, kEnglish };

// The first of `preferred` (names as QLocale::uiLanguages() gives them, "zh-Hant-TW", "en_GB")
// that the window speaks: Chinese written in Traditional characters (the Hant script, or
// Taiwan, Hong Kong or Macao) gives Traditional Chinese, any other Chinese Simplified, English
// English. Other languages are passed over; when none is left, Simplified Chinese.
UiLanguage ChooseUiLanguage(const QStringList& preferred);

// Makes `language` the window's and Qt's own dialogs' language from now on, replacing what an
// earlier call installed. Qt's texts come from the Qt catalogue of the same language, so a box
// never mixes two; where the system has none, Qt's stay in English. Qt's error messages (a
// file, a process, the network) stay in English in every language, as library messages.
void InstallUiLanguage(UiLanguage language);
UiLanguage InstalledUiLanguage();

// A text translated when it is used rather than when it is made, for constants that exist
// before the application's translators are installed. Written with QT_TRANSLATE_NOOP around
// the source, so that the catalogues find it.
class DeferredText {
public:
    constexpr DeferredText(const char* context, const char* source)
        : context_(context), source_(source) {}
    operator QString() const { return QCoreApplication::translate(context_, source_); }

private:
    const char* context_;
    const char* source_;
};

}  // namespace zumbrela
