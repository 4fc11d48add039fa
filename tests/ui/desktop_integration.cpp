// The built-in application icon draws at the sizes a desktop asks for. A null
// pixmap here means the icon resource or Qt's SVG plugin is missing.

#include "ui/desktop/desktop_integration.hpp"

#include <QImage>
#include <QPixmap>
#include <QTest>

class DesktopIntegrationTest : public QObject {
    Q_OBJECT

  private slots:
    void icon_draws_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("16") << 16;
        QTest::newRow("32") << 32;
        QTest::newRow("256") << 256;
    }

    void icon_draws() {
        QFETCH(int, size);
        const QPixmap pixmap = ondrel::application_icon().pixmap(size, size);
        QVERIFY(!pixmap.isNull());
        QCOMPARE(pixmap.size(), QSize(size, size));
        const QImage image = pixmap.toImage();
        // Rounded corners stay transparent; the red disc fills the middle.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        const QColor above_centre = image.pixelColor(size / 2, size * 3 / 10);
        QCOMPARE(above_centre.alpha(), 255);
        QVERIFY2(above_centre.red() > 2 * above_centre.green(), qPrintable(above_centre.name()));
    }
};

QTEST_MAIN(DesktopIntegrationTest)
#include "desktop_integration.moc"
