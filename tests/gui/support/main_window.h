#pragma once

#include <QString>
#include <gtest/gtest.h>
#include <filesystem>
#include <memory>
#include <string>

#include "imaging/picture_types.h"
#include "main/MainUnit.h"

class QRadioButton;
class QAbstractItemView;

namespace zumbrela::test {

// The window's own words that tests look for: a row's state, and the boxes a pass may open first.
inline const QString kNotDone = QStringLiteral("未完成");
inline const QString kDone = QStringLiteral("已完成");
inline const QString kPickTypeFirst = QStringLiteral("请选择压缩的图片类型再点击添加图片按钮。");
inline const QString kPickFolderFirst = QStringLiteral("请选择压缩后的图片保存位置");
inline const QString kAddPicturesFirst = QStringLiteral("请点击【添加图片】按钮添加需要的图片进来");

// Start-up as the program does it, with `folder` standing for the executable's folder:
// AppPath points there and SavedOutputDir comes from its config.ini.
void StartIn(const std::filesystem::path& folder);

// A main window made after StartIn(folder), shown, its first show handled and active.
std::unique_ptr<TfrmMain> ShowMainWindow(const std::filesystem::path& folder);

// Writes `text` (UTF-8) as `folder`/config.ini.
void WriteConfig(const std::filesystem::path& folder, const std::string& text);

// A child of `window` by object name and type; fails the test when it is missing.
template <typename Widget>
Widget* Child(const TfrmMain& window, const char* name) {
    Widget* child = window.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << "no child " << name << " of the expected kind";
    return child;
}

// The texts of one column of the picture list, top row first; "<no cell>" where a row has none.
QStringList ColumnTexts(const QAbstractItemView& list, int column);

// The text of one cell of the picture list.
QString CellText(const QAbstractItemView& list, int row, int column);

// The rows of the picture list.
int RowCount(const QAbstractItemView& list);

// Returns once the window has every row of its last pick in its list (rows come in off the
// window's thread); fails the test when they do not come.
void WaitForWholeList(const TfrmMain& window);

// The radio button that chooses `type`.
QRadioButton* TypeButton(const TfrmMain& window, PictureType type);

}  // namespace zumbrela::test
