// The window in the user's language: which language a system's preferred list gives, and the
// real window started in each, read as its user reads it.
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Language.h"
#include "gui/support/main_window.h"
#include "gui/support/qstring_print.h"
#include "gui/support/scripted_dialogs.h"
#include "support/bmp_fixtures.h"
#include "support/temp_dir.h"

namespace zumbrela::test {
namespace {

namespace fs = std::filesystem;

// Checks the choice of language first on its own, then through the real window. The table test
// hands preferred lists to ChooseUiLanguage and compares the result. The window test passes that
// choice on to InstallUiLanguage, shows the main window and clicks through adding and compressing
// pictures, with ScriptedDialogs answering the pickers and keeping the boxes shown. The expected
// wording is spelled out in the LanguageTexts constants, so a changed text in the program must be
// changed here too. The installed language outlives a window, so it has to be set before each
// window is made, and the fixture puts it back afterwards.
QString Q(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

// Blank and odd entries are kept in their place, so "" and "-" reach ChooseUiLanguage exactly as a
// row lists them.
QStringList Names(std::initializer_list<const char*> names) {
    QStringList list;
    for (const char* name : names) list << QString::fromLatin1(name);
    return list;
}

TEST(UiLanguageChoice, FirstPreferredLanguageTheWindowSpeaks) {
    constexpr UiLanguage kSimplified = UiLanguage::kSimplifiedChinese;
    constexpr UiLanguage kTraditional = UiLanguage::kTraditionalChinese;
    constexpr UiLanguage kEnglish = UiLanguage::kEnglish;
    struct Case {
        const char* name;
        QStringList preferred;
        UiLanguage expected;
    };
    // Simplified Chinese is also the answer when nothing matches: zh_CN gets it by name, de_DE and
    // the empty list by default. Only a row expecting another language proves that an entry was
    // recognised.
    const Case cases[] = {
        // As Qt lists a system's language.
        {"zh_CN", QLocale(QStringLiteral("zh_CN")).uiLanguages(), kSimplified},
        {"zh_SG", QLocale(QStringLiteral("zh_SG")).uiLanguages(), kSimplified},
        {"zh_TW", QLocale(QStringLiteral("zh_TW")).uiLanguages(), kTraditional},
        {"zh_HK", QLocale(QStringLiteral("zh_HK")).uiLanguages(), kTraditional},
        {"zh_MO", QLocale(QStringLiteral("zh_MO")).uiLanguages(), kTraditional},
        {"en_US", QLocale(QStringLiteral("en_US")).uiLanguages(), kEnglish},
        {"en_GB", QLocale(QStringLiteral("en_GB")).uiLanguages(), kEnglish},
        {"en_IN", QLocale(QStringLiteral("en_IN")).uiLanguages(), kEnglish},
        {"de_DE", QLocale(QStringLiteral("de_DE")).uiLanguages(), kSimplified},
        {"C", QLocale::c().uiLanguages(), kSimplified},
        // The script decides over the territory; a territory alone decides for Chinese.
        {"hant_in_mainland", Names({"zh-Hant-CN"}), kTraditional},
        {"hans_in_hong_kong", Names({"zh-Hans-HK"}), kSimplified},
        {"hant_alone", Names({"zh-Hant"}), kTraditional},
        {"chinese_alone", Names({"zh"}), kSimplified},
        {"as_the_environment_writes_it", Names({"zh_TW.UTF-8"}), kTraditional},
        {"with_a_modifier", Names({"en_GB.UTF-8@euro"}), kEnglish},
        // The first one the window speaks wins; the rest are not read.
        {"german_then_english", Names({"de-DE", "de", "en-US", "zh-CN"}), kEnglish},
        {"french_then_traditional", Names({"fr-FR", "zh-TW", "en"}), kTraditional},
        {"english_then_traditional", Names({"en-GB", "zh-TW"}), kEnglish},
        {"none_spoken", Names({"fr-FR", "ja-JP", "", "-"}), kSimplified},
        {"empty", QStringList(), kSimplified},
        // Not Chinese and not English, however alike they look.
        {"cantonese", Names({"yue-Hant-HK"}), kSimplified},
        {"english_spelled_inside", Names({"sv-EN"}), kSimplified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The joined list goes into the failure message because the rows built from QLocale depend
        // on what Qt returns, which the table does not show.
        EXPECT_EQ(ChooseUiLanguage(c.preferred), c.expected)
            << c.preferred.join(u',').toStdString();
    }
}

// What a user reads in one language: the caption, the two buttons, the box that asks for a
// type first, and the summary of a pass.
struct LanguageTexts {
    const char* caption;
    const char* add_button;
    const char* batch_button;
    // QFont::family() gives the family asked for, not the one found, so this can be compared on a
    // machine without the font.
    const char* font_family;
    const char* warning_caption;
    const char* pick_type_first;
    const char* info_caption;
    // A function rather than a pattern, because English also needs the word for one or many
    // pictures.
    QString (*summary)(int converted, const QString& folder);
};

// The values follow the order of the fields. Nearly all are plain strings, so two swapped ones
// would still compile and only fail in the window test.
const LanguageTexts kSimplifiedTexts = {
    "翠栎压图",
    "添加图片",
    "开始批量压缩",
    "微软雅黑",
    "警告",
    "请选择压缩的图片类型再点击添加图片按钮。",
    "提示",
    [](int converted, const QString& folder) {
        // The odd \n\r pairs are part of the expected text, which is compared character by
        // character.
        return QStringLiteral(
                   "已成功压缩 %1 张图片的容量大小\n\r\n\r压缩后的图片所在路径：%2\n\r\n\r"
                   "注意：已存在同名文件会跳过，忽略修压缩。")
            .arg(converted)
            .arg(folder);
    },
};

const LanguageTexts kTraditionalTexts = {
    "翠櫟壓圖",
    "新增圖片",
    "開始批次壓縮",
    "微軟正黑體",
    "警告",
    "請選擇要壓縮的圖片類型，再點選新增圖片按鈕。",
    "提示",
    [](int converted, const QString& folder) {
        return QStringLiteral(
                   "已成功壓縮 %1 張圖片的容量大小\n\r\n\r壓縮後的圖片所在路徑：%2\n\r\n\r"
                   "注意：已存在同名檔案會略過，不予壓縮。")
            .arg(converted)
            .arg(folder);
    },
};

const LanguageTexts kEnglishTexts = {
    "Zumbrela",
    "Add Images",
    "Start Compressing",
    "微软雅黑",
    "Warning",
    "Choose the type of images to compress, then click Add Images.",
    "Information",
    [](int converted, const QString& folder) {
        // The count is used twice: 1 gives "Compressed 1 image", 2 gives "Compressed 2 images".
        // The folder goes in last, so a percent sign followed by a digit in its path is not taken
        // for a marker.
        return QStringLiteral(
                   "Compressed %1 %2\n\r\n\rSaved in: %3\n\r\n\r"
                   "Note: images whose names already existed there were skipped.")
            .arg(converted)
            .arg(converted == 1 ? QStringLiteral("image") : QStringLiteral("images"))
            .arg(folder);
    },
};

class WindowLanguage : public ::testing::Test {
protected:
    // The other tests read the window in the language its texts are written in.
    void TearDown() override { InstallUiLanguage(UiLanguage::kSimplifiedChinese); }

    TempDir app_, pictures_;
};

TEST_F(WindowLanguage, WindowSpeaksTheSystemsLanguage) {
    struct Case {
        const char* locale;
        const LanguageTexts* texts;
        int pictures;  // the English plural differs for one
    };
    // English appears with one picture and with two, so both forms of the plural are read.
    const Case cases[] = {
        {"zh_CN", &kSimplifiedTexts, 2},  {"zh_TW", &kTraditionalTexts, 1},
        {"zh_HK", &kTraditionalTexts, 2}, {"en_US", &kEnglishTexts, 1},
        {"en_GB", &kEnglishTexts, 2},     {"de_DE", &kSimplifiedTexts, 1},
        {"C", &kSimplifiedTexts, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const LanguageTexts& expected = *c.texts;
        InstallUiLanguage(ChooseUiLanguage(QLocale(QString::fromLatin1(c.locale)).uiLanguages()));
        ScriptedDialogs dialogs;
        auto window = ShowMainWindow(app_.path());

        EXPECT_EQ(window->windowTitle(), QString::fromUtf8(expected.caption));
        EXPECT_EQ(Child<QPushButton>(*window, "btnAdd")->text(),
                  QString::fromUtf8(expected.add_button));
        EXPECT_EQ(Child<QPushButton>(*window, "btnBatch")->text(),
                  QString::fromUtf8(expected.batch_button));
        EXPECT_EQ(window->font().family(), QString::fromUtf8(expected.font_family));

        // No type is chosen yet, so this click must bring the warning and no file picker.
        QTest::mouseClick(Child<QPushButton>(*window, "btnAdd"), Qt::LeftButton);
        // Stops the test here, since the next lines index the first box.
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].caption, QString::fromUtf8(expected.warning_caption));
        EXPECT_EQ(dialogs.boxes()[0].text, QString::fromUtf8(expected.pick_type_first));

        QStringList picked;
        for (int i = 0; i < c.pictures; ++i) {
            const fs::path file = pictures_.path() / ("picture" + std::to_string(i) + ".bmp");
            WriteBytes(file.string(), MakeBmp24(4, 4, [](int, int) { return Rgb8{9, 99, 199}; }));
            picked << Q(file);
        }
        // The type comes before the second click on btnAdd, or the warning would appear again. The
        // files are queued before it too, because the click itself opens the picker.
        QTest::mouseClick(Child<QRadioButton>(*window, "rbBMP"), Qt::LeftButton);
        dialogs.pickFiles(picked);
        QTest::mouseClick(Child<QPushButton>(*window, "btnAdd"), Qt::LeftButton);
        // A new folder for each row: the picture names repeat, and a picture0.bmp left by the row
        // before would be skipped and so change the summary.
        TempDir out;
        dialogs.pickFolder(Q(out.path()));
        QTest::mouseClick(Child<QToolButton>(*window, "btnDir"), Qt::LeftButton);
        // Drops the earlier warning, so that the summary is the first and only box.
        dialogs.clear();
        QTest::mouseClick(Child<QPushButton>(*window, "btnBatch"), Qt::LeftButton);
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].caption, QString::fromUtf8(expected.info_caption));
        EXPECT_EQ(dialogs.boxes()[0].text, expected.summary(c.pictures, Q(out.path())));
    }
}

}  // namespace
}  // namespace zumbrela::test
