#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zelt Update"));
    QWidget w;
    w.setWindowTitle(QStringLiteral("Zelt Update"));
    w.show();
    return QApplication::exec();
}
