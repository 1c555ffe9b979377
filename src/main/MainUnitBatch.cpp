#include "main/MainUnit.h"

void TfrmMain::btnAddClick() {}
void TfrmMain::btnDirClick() {}
void TfrmMain::btnBatchClick() {}
void TfrmMain::CompressPNG(int qty, int iPressQuality) { RunPass(zumbrela::ptPNG, qty, iPressQuality); }
void TfrmMain::CompressJPG(int qty, int iPressQuality) { RunPass(zumbrela::ptJPG, qty, iPressQuality); }
void TfrmMain::CompressGIF(int qty, int iPressQuality) { RunPass(zumbrela::ptGIF, qty, iPressQuality); }
void TfrmMain::CompressBMP(int qty, int iPressQuality) { RunPass(zumbrela::ptBMP, qty, iPressQuality); }
void TfrmMain::RunPass(zumbrela::PictureType, int, int) {}
