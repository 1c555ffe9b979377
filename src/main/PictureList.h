#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zumbrela {

// A file of a pick, ready to be a row: its path as the pick gave it, and its size in bytes when
// it could be read.
struct PickedFile {
    static constexpr std::uint64_t kSizeUnknown = UINT64_MAX;
    QString path;
    std::uint64_t size = kSizeUnknown;
};

// The rows of the picture list behind ListView1. A list of a hundred thousand pictures is held
// as one block of path text and one small record a row; every cell's text is made when the
// view asks for it, so only the rows on screen ever cost a string.
class PictureList final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kPathColumn, kExtensionColumn, kSizeColumn, kStatusColumn, kColumnCount };

    explicit PictureList(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // Drops every row and gives their memory back. The rows to come show their sizes with
    // `decimal_point`, the user's as the pick was made.
    void Clear(QString decimal_point = QStringLiteral("."));
    void Append(std::span<const PickedFile> files);

    QString Path(int row) const;
    bool Done(int row) const;
    // The row's picture has been written, `written` bytes long.
    void MarkDone(int row, std::uint64_t written);

private:
    struct Row {
        std::uint64_t text_at;
        std::uint32_t text_length;
        bool done;
        std::uint64_t size;
        std::uint64_t written;
    };

    QString Extension(const Row& row) const;
    QString ToolTip(const Row& row) const;
    QString Kilobytes(std::uint64_t bytes) const;

    std::vector<Row> rows_;
    std::vector<char16_t> text_;
    std::string decimal_point_ = ".";
};

}  // namespace zumbrela
