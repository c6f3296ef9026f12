#pragma once

#include <QPixmap>

// The card agency's logo that the about and the readers-and-cards dialogs show, at a tenth of
// the picture's width and height, keeping its proportions, smoothly scaled.
//
// Decoding the full picture is the dearest step of building those dialogs at start-up, so the
// picture is decoded and scaled once, on a thread of Qt's global thread pool (which the
// application object waits for when it is destroyed): start-up sets that going early with
// prefetchAgencyLogo() and the dialogs take the result with agencyLogo(). Both run on the main
// thread only.
void prefetchAgencyLogo();

// The scaled logo; waits for the decoding that prefetchAgencyLogo() started, or starts it.
// A null pixmap when the picture is not built in.
QPixmap agencyLogo();
