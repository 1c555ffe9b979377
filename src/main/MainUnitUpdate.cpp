#include "main/MainUnit.h"

void TfrmMain::getThreadMsg(QEvent*) {}
void TfrmMain::DownLoadUpdate(const QString&) {}
void TfrmMain::IdHTTP1WorkBegin(qint64) {}
void TfrmMain::IdHTTP1Work(qint64) {}
