// The logo of the about and readers-and-cards dialogs, decoded once on a worker thread: the same
// pixels as scaling the picture's pixmap on the main thread.

#include "dialogs/agencylogo.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

namespace {

TEST(AgencyLogo, SameAsThePictureScaledToATenthAndDecodedOnce) {
    prefetchAgencyLogo();
    const QPixmap full(QStringLiteral(":/images/Halsi_logo_multilang.png"));
    ASSERT_FALSE(full.isNull());
    const QImage expected =
        full.scaled(full.width() / 10, full.height() / 10, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            .toImage();

    const QImage shown = agencyLogo().toImage();
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_LE(shown.width(), full.width() / 10);
    EXPECT_LE(shown.height(), full.height() / 10);
    EXPECT_EQ(shown.format(), expected.format());
    EXPECT_TRUE(shown == expected) << "the scaled logo differs from the pixmap's own scaling";

    // Later dialogs take the same picture.
    EXPECT_TRUE(agencyLogo().toImage() == shown);
}

} // namespace
