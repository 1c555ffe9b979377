#include "common/Language.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <string_view>

// Resources of a static library are registered only when someone asks; the call may not
// stand in a namespace.
static void RegisterCatalogues() { Q_INIT_RESOURCE(zumbrela_translations); }

namespace zumbrela {
namespace {

UiLanguage installed = UiLanguage::kSimplifiedChinese;
QTranslator* own_texts = nullptr;
QTranslator* qt_texts = nullptr;

enum class Verdict { kNone, kSimplified, kTraditional };

// What one part of a language name says about the characters: a script decides on its own, a
// territory only where no script is named.
Verdict ScriptOf(const QString& part) {
    if (part == QLatin1String("hant")) return Verdict::kTraditional;
    if (part == QLatin1String("hans")) return Verdict::kSimplified;
    return Verdict::kNone;
}

bool IsTraditionalTerritory(const QString& part) {
    return part == QLatin1String("tw") || part == QLatin1String("hk") ||
           part == QLatin1String("mo");
}

UiLanguage ChineseOf(const QStringList& parts) {
    for (const QString& part : parts)
        if (const Verdict script = ScriptOf(part); script != Verdict::kNone)
            return script == Verdict::kTraditional ? UiLanguage::kTraditionalChinese
                                                   : UiLanguage::kSimplifiedChinese;
    for (const QString& part : parts)
        if (IsTraditionalTerritory(part)) return UiLanguage::kTraditionalChinese;
    // Chinese of the mainland or Singapore, or without a territory, is written in Simplified
    // characters.
    return UiLanguage::kSimplifiedChinese;
}

// Ours: the source texts need no catalogue.
QString OwnCatalogue(UiLanguage language) {
    switch (language) {
        case UiLanguage::kSimplifiedChinese: return {};
        case UiLanguage::kTraditionalChinese:
            return QStringLiteral(":/translations/zumbrela_zh_TW.qm");
        case UiLanguage::kEnglish: return QStringLiteral(":/translations/zumbrela_en.qm");
    }
    return {};
}

// Qt's: its source texts are English. Hong Kong and Macao read Taiwan's Traditional texts,
// the only Traditional ones Qt has.
QString QtCatalogue(UiLanguage language) {
    switch (language) {
        case UiLanguage::kSimplifiedChinese: return QStringLiteral("qtbase_zh_CN");
        case UiLanguage::kTraditionalChinese: return QStringLiteral("qtbase_zh_TW");
        case UiLanguage::kEnglish: return {};
    }
    return {};
}

// Qt's words about a failed operation (files, processes, sockets, HTTP, TLS) are library error
// messages: the window shows them after its own words, in Qt's English whatever the language,
// as it shows the system's own error texts. Everything else of Qt's (buttons, dialogs, menus)
// follows the window.
constexpr std::string_view kErrorContexts[] = {"QAbstractSocket", "QFile",
                                               "QFileDevice",     "QFtp",
                                               "QHttp",           "QHttpSocketEngine",
                                               "QIODevice",       "QImageReader",
                                               "QImageWriter",    "QJsonParseError",
                                               "QLibrary",        "QLocalServer",
                                               "QLocalSocket",    "QNativeSocketEngine",
                                               "QPluginLoader",   "QProcess",
                                               "QSaveFile",       "QSctpSocket",
                                               "QSharedMemory",   "QSocks5SocketEngine",
                                               "QStandardPaths",  "QSystemSemaphore",
                                               "QTcpServer",      "QUdpSocket"};
constexpr std::string_view kErrorContextPrefixes[] = {"QNetwork", "QSsl", "QDtls", "QDnsLookup",
                                                      "QHostInfo"};

bool IsErrorContext(std::string_view context) {
    for (const std::string_view name : kErrorContexts)
        if (context == name) return true;
    for (const std::string_view prefix : kErrorContextPrefixes)
        if (context.starts_with(prefix)) return true;
    return false;
}

class QtTexts final : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override {
        if (context && IsErrorContext(context)) return {};
        return QTranslator::translate(context, source, disambiguation, n);
    }
};

template <typename Translator>
void Replace(QTranslator*& slot, const QString& file, const QString& folder) {
    if (slot) {
        QCoreApplication::removeTranslator(slot);
        delete slot;
        slot = nullptr;
    }
    if (file.isEmpty()) return;
    auto translator = std::make_unique<Translator>();
    if (!translator->load(file, folder)) return;
    QCoreApplication::installTranslator(translator.get());
    slot = translator.release();
}

}  // namespace

UiLanguage ChooseUiLanguage(const QStringList& preferred) {
    for (const QString& name : preferred) {
        // "zh_TW.UTF-8@latin" as an environment writes it, "zh-Hant-TW" as Qt does.
        QString tag = name.section(u'.', 0, 0).section(u'@', 0, 0).toLower();
        tag.replace(u'_', u'-');
        const QStringList parts = tag.split(u'-', Qt::SkipEmptyParts);
        if (parts.isEmpty()) continue;
        if (parts.front() == QLatin1String("en")) return UiLanguage::kEnglish;
        if (parts.front() == QLatin1String("zh")) return ChineseOf(parts.mid(1));
    }
    return UiLanguage::kSimplifiedChinese;
}

void InstallUiLanguage(UiLanguage language) {
    RegisterCatalogues();
    Replace<QTranslator>(own_texts, OwnCatalogue(language), QString());
    Replace<QtTexts>(qt_texts, QtCatalogue(language),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    installed = language;
}

UiLanguage InstalledUiLanguage() { return installed; }

}  // namespace zumbrela
