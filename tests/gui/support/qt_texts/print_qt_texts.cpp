// Test helper: prints, one a line, the main window's caption and the texts Qt itself gives the
// program's dialogs (the standard buttons of a message box, the file dialog's labels) and one
// of Qt's error messages under the program's own application object, so a test can start it
// under any system language and read them.
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <iostream>

#include "app/Application.h"
#include "main/MainUnit.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);

    std::cout << TfrmMain().windowTitle().toStdString() << '\n';

    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes |
                           QMessageBox::No);
    for (const QMessageBox::StandardButton button :
         {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::No})
        std::cout << box.button(button)->text().toStdString() << '\n';

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    for (const QFileDialog::DialogLabel label :
         {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::FileType})
        std::cout << dialog.labelText(label).toStdString() << '\n';

    QFile missing(QStringLiteral("/nonexistent-zumbrela-folder/picture.png"));
    if (!missing.open(QIODevice::ReadOnly))
        std::cout << missing.errorString().toStdString() << '\n';
    return 0;
}
