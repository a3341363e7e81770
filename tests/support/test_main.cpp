#include <gtest/gtest.h>

#ifdef ZELT_GUI
#include <QApplication>
using AplicacaoTeste = QApplication;
#else
#include <QCoreApplication>
using AplicacaoTeste = QCoreApplication;
#endif

int main(int argc, char** argv) {
    // Test discovery runs the binary at build time, with no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    AplicacaoTeste app(argc, argv);
    AplicacaoTeste::setApplicationName(QStringLiteral("Zelt Update"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
