/*
 * Serves a table of pictures to Qt views from two arrays: one run of UTF-16 path text, and a
 * record per row that finds its path there by offset and length. Append grows both, and data
 * builds a cell's string from them on request. removeRows erases records only, so the offsets of
 * the remaining rows stay right. MarkDone stores the written size, from which the tooltip works
 * out the saving. Nothing here takes a lock, so calls belong on the thread that the model and its
 * views live on.
 */
#include "main/PictureList.h"

#include <QCoreApplication>
#include <algorithm>
#include <string>

#include "common/Language.h"
#include "main/size_text.h"
#include "platform/path_name.h"

namespace zumbrela {
namespace {

// The captions keep the form's context, where their translations have always been.
constexpr const char* kCaptionContext = "TfrmMain";
constexpr const char* kCaptions[] = {
    QT_TRANSLATE_NOOP("TfrmMain", "所在位置"),
    QT_TRANSLATE_NOOP("TfrmMain", "类型"),
    QT_TRANSLATE_NOOP("TfrmMain", "大小（KB）"),
    QT_TRANSLATE_NOOP("TfrmMain", "状态"),
};
// Catches a missing or extra caption, but not a wrong order: headerData indexes the captions by
// column number, so they must follow the Column enum.
static_assert(std::size(kCaptions) == PictureList::kColumnCount);

const DeferredText kNotDone{"TfrmMain", QT_TRANSLATE_NOOP("TfrmMain", "未完成")};
const DeferredText kDone{"TfrmMain", QT_TRANSLATE_NOOP("TfrmMain", "已完成")};

// The size cell of a file whose size could not be read; nothing reads the cell back.
const QString kSizeUnknownText = QStringLiteral("-");

}  // namespace

PictureList::PictureList(QObject* parent) : QAbstractTableModel(parent) {}

int PictureList::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PictureList::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant PictureList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    // Until MarkDone runs, the written size is a placeholder 0, so an unfinished row gives no
    // tooltip.
    if (role == Qt::ToolTipRole) return row.done ? QVariant(ToolTip(row)) : QVariant();
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case kPathColumn: return Path(index.row());
        case kExtensionColumn: return Extension(row);
        case kSizeColumn: return Kilobytes(row.size);
        case kStatusColumn: return row.done ? QString(kDone) : QString(kNotDone);
        default: return {};
    }
}

QVariant PictureList::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QCoreApplication::translate(kCaptionContext, kCaptions[section]);
}

Qt::ItemFlags PictureList::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// The text of a removed row stays in the block until the list is replaced: deleting rows one by
// one never moves the whole block.
bool PictureList::removeRows(int row, int count, const QModelIndex& parent) {
    if (parent.isValid() || row < 0 || count <= 0 || row + count > rowCount()) return false;
    // Qt takes the last row inclusively: removing 3 rows from row 2 announces 2 to 4.
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    endRemoveRows();
    return true;
}

void PictureList::Clear(QString decimal_point) {
    beginResetModel();
    decimal_point_ = decimal_point.toStdString();
    // Swapped out, not cleared: a cleared vector keeps its capacity.
    std::vector<Row>().swap(rows_);
    // Both arrays must go together, since the offsets in the records mean nothing without this
    // text.
    std::vector<char16_t>().swap(text_);
    endResetModel();
}

void PictureList::Append(std::span<const PickedFile> files) {
    if (files.empty()) return;
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(files.size()) - 1);
    rows_.reserve(rows_.size() + files.size());
    for (const PickedFile& file : files) {
        const auto* begin = reinterpret_cast<const char16_t*>(file.path.utf16());
        // The offset is read before the text goes in, so it is where this path starts: after a
        // first path of 5 units, the second starts at 5.
        rows_.push_back(
            Row{text_.size(), static_cast<std::uint32_t>(file.path.size()), false, file.size, 0});
        text_.insert(text_.end(), begin, begin + file.path.size());
    }
    endInsertRows();
}

QString PictureList::Path(int row) const {
    const Row& at = rows_[static_cast<std::size_t>(row)];
    // This constructor copies the characters, so the string stays good when a later Append moves
    // the block.
    return QString(reinterpret_cast<const QChar*>(text_.data() + at.text_at),
                   static_cast<qsizetype>(at.text_length));
}

bool PictureList::Done(int row) const { return rows_[static_cast<std::size_t>(row)].done; }

void PictureList::MarkDone(int row, std::uint64_t written) {
    Row& at = rows_[static_cast<std::size_t>(row)];
    at.done = true;
    at.written = written;
    // Only the status cell is drawn again; the tooltips are asked for when they are shown.
    const QModelIndex cell = index(row, kStatusColumn);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::ToolTipRole});
}

// After the last dot of the file name; a dot in a folder name does not count.
QString PictureList::Extension(const Row& row) const {
    // The row number comes from the record's address, so `row` must be a reference into rows_,
    // never a copy. The named string must also outlive the views cut from it below.
    const std::string path = Path(static_cast<int>(&row - rows_.data())).toStdString();
    const std::string_view name = FileNameOf(path);
    const std::size_t dot = name.rfind('.');
    // No dot gives an empty cell; "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos) return {};
    const std::string_view extension = name.substr(dot + 1);
    return QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size()));
}

QString PictureList::Kilobytes(std::uint64_t bytes) const {
    // Tested first, as the marker is the largest 64-bit value and would otherwise be shown as a
    // huge size.
    if (bytes == PickedFile::kSizeUnknown) return kSizeUnknownText;
    return QString::fromStdString(KilobyteText(bytes, decimal_point_));
}

QString PictureList::ToolTip(const Row& row) const {
    const QString before = Kilobytes(row.size);
    QString saving = kSizeUnknownText;
    // An empty file would mean a division by zero, so it shows "-" as an unknown size does.
    if (row.size != PickedFile::kSizeUnknown && row.size > 0) {
        // Converted before subtracting, because unsigned values would wrap when the result is
        // larger: 2000 to 500 bytes gives 75.0, 1000 to 1500 gives -50.0.
        const double saved = 100.0 *
                             (static_cast<double>(row.size) - static_cast<double>(row.written)) /
                             static_cast<double>(row.size);
        saving =
            QString::number(saved, 'f', 1).replace(u'.', QString::fromStdString(decimal_point_));
    }
    return QCoreApplication::translate("TfrmMain", "压缩前 %1 KB，压缩后 %2 KB，节省 %3%")
        .arg(before, Kilobytes(row.written), saving);
}

}  // namespace zumbrela
