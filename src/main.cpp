#include <QApplication>
#include <QMainWindow>

#include "app/application.hpp"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QString::fromUtf8(ondrel::APP_NAME.data(), ondrel::APP_NAME.size()) +
                          " " +
                          QString::fromUtf8(ondrel::APP_VERSION.data(), ondrel::APP_VERSION.size()));
    window.resize(1540, 920);
    window.show();
    return application.exec();
}
