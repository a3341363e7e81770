// A stand-in for one application of the product family: its window class and
// title are the package name taken from the executable's own file name, and
// it shows the version stamp of its file, the one the updater compares.
#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QString nomeDoPacote(const char* argv0) {
    QString nome = QFileInfo(QString::fromLocal8Bit(argv0)).fileName();
    if (nome.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) nome.chop(4);
    return nome.isEmpty() ? QStringLiteral("ZeltDemo") : nome;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the application exists: the window system takes the class
    // from it when the first window is created.
    const QString nome = nomeDoPacote(argc > 0 ? argv[0] : "");
    QCoreApplication::setApplicationName(nome);
    QApplication app(argc, argv);

    const QDateTime data = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
    QWidget janela;
    janela.setWindowTitle(nome);
    auto* layout = new QVBoxLayout(&janela);
    auto* titulo = new QLabel(nome, &janela);
    QFont fonte = titulo->font();
    fonte.setPointSize(16);
    fonte.setBold(true);
    titulo->setFont(fonte);
    layout->addWidget(titulo);
    layout->addWidget(
        new QLabel(QStringLiteral("Aplicação de demonstração do Zelt Update"), &janela));
    layout->addWidget(new QLabel(
        QStringLiteral("Versão ") + data.toString(QStringLiteral("yy.MM.dd.HH.mm")), &janela));
    janela.resize(320, 120);
    janela.show();
    return QApplication::exec();
}
