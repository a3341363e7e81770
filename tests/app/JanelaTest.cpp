// The main window and the wait notice as the user sees them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextStream>

#include "app/unupdate.h"
#include "local/undm.h"
#include "tests/run/PassosFalsos.h"
#include "tests/support/AmbienteTeste.h"
#include "tests/support/ArquivosTeste.h"

using namespace zelt;
using namespace zelt::teste;

namespace {

// One row of the layout table: a control found by object name and the geometry, parent, font and
// colour it must have. A null pai or texto, or an invalid cor, leaves that check out for the row.
struct Controle {
    const char* nome;
    QRect geometria;  // relative to the parent
    const char* pai;
    int pixels;  // font height
    bool negrito;
    QColor cor;  // text colour
    const char* texto;
};

// Shared text colour of the window and of the two progress labels in the table below.
const QColor kNavy(0, 0, 128);

class Layout : public ::testing::TestWithParam<Controle> {};

// Each row builds its own window, data module and fake environment, so no row sees another's
// changes.
TEST_P(Layout, ControlHasItsPlaceFontColourAndText) {
    const Controle& c = GetParam();
    AmbienteFalso f;
    Configuracao cfg;
    Tdm dm(f.amb, cfg);
    Tfrmupdate frm(f.amb, dm);
    // findChild searches only below the window, so the row named after the window itself would
    // find nothing; the next line takes the window directly for that name.
    auto* w = frm.findChild<QWidget*>(QString::fromLatin1(c.nome));
    if (QString::fromLatin1(c.nome) == "frmupdate") w = &frm;
    ASSERT_NE(w, nullptr) << c.nome;
    // The top-level window's position depends on the screen, so it is checked by size and by its
    // centre lying within 2 pixels (Manhattan distance) of the available area's centre. Every
    // child must match its geometry exactly, relative to its parent.
    if (w->isWindow()) {
        // the window itself is centred on the screen
        EXPECT_EQ(w->size(), c.geometria.size());
        const QPoint centro = QGuiApplication::primaryScreen()->availableGeometry().center();
        EXPECT_LE((w->geometry().center() - centro).manhattanLength(), 2);
    } else {
        EXPECT_EQ(w->geometry(), c.geometria);
    }
    if (c.pai != nullptr) {
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(c.pai));
    }
    // pixelSize is compared, so each font must be set in pixels; a size set in points reads back
    // as -1 here and fails every row.
    EXPECT_EQ(w->font().pixelSize(), c.pixels);
    EXPECT_EQ(w->font().bold(), c.negrito);
    EXPECT_EQ(w->font().family(), "Tahoma");
    if (c.cor.isValid()) {
        // A plain text edit paints its text in the Text role, while labels and the window use
        // WindowText, so the role is chosen by widget kind before comparing.
        const auto papel = qobject_cast<QPlainTextEdit*>(w) ? QPalette::Text : QPalette::WindowText;
        EXPECT_EQ(w->palette().color(papel), c.cor);
    }
    if (c.texto != nullptr) {
        // Only labels, buttons, plain text edits and line edits yield text. Any other kind leaves
        // it empty, so a row giving texto for such a control could only match "".
        QString texto;
        if (auto* l = qobject_cast<QLabel*>(w)) texto = l->text();
        if (auto* b = qobject_cast<QPushButton*>(w)) texto = b->text();
        if (auto* m = qobject_cast<QPlainTextEdit*>(w)) texto = m->toPlainText();
        if (auto* e = qobject_cast<QLineEdit*>(w)) texto = e->text();
        EXPECT_EQ(texto, QString::fromUtf8(c.texto));
    }
}

// Rows with texto "" require the control to start out empty. The name generator turns each nome
// into the test's name, so a failure names the control.
INSTANTIATE_TEST_SUITE_P(
    Janela, Layout,
    ::testing::Values(
        Controle{"frmupdate", {0, 0, 364, 327}, nullptr, 11, true, kNavy, nullptr},
        Controle{"Shape1", {0, 0, 364, 327}, "frmupdate", 11, true, {}, nullptr},
        Controle{"Panel3", {2, 2, 360, 323}, "frmupdate", 11, true, {}, nullptr},
        Controle{"Panel1", {1, 1, 358, 58}, "Panel3", 11, true, {}, nullptr},
        Controle{"lbversaosistema",
                 {5, 64, 349, 20},
                 "Panel3",
                 13,
                 true,
                 QColor(0, 64, 128),
                 "Atualizador 11.11.11.11.11"},
        Controle{"lbempresa", {5, 91, 348, 15}, "Panel3", 11, false, Qt::black, ""},
        Controle{"bt_baixar", {30, 120, 143, 35}, "Panel3", 16, true, {}, "Atualizar"},
        Controle{"bt_sair", {186, 120, 143, 35}, "Panel3", 16, true, {}, "Sair"},
        Controle{"Label1", {7, 166, 345, 14}, "Panel3", 11, true, kNavy, ""},
        Controle{"Label2", {7, 182, 345, 13}, "Panel3", 11, true, kNavy, ""},
        Controle{"Barra", {22, 204, 317, 20}, "Panel3", 11, true, {}, nullptr},
        Controle{"Panel2", {0, 260, 358, 61}, "Panel3", 11, true, {}, nullptr},
        Controle{"LMDLabel1",
                 {15, 11, 329, 44},
                 "Panel2",
                 12,
                 true,
                 QColor(85, 85, 85),
                 "É recomendavél não utilizar o computador durante o processo de baixar e "
                 "descomprimir os arquivos da atualização."},
        Controle{"Memo1", {367, 2, 578, 161}, "frmupdate", 11, false, Qt::black, ""},
        Controle{"Memo2", {367, 168, 578, 201}, "frmupdate", 11, true, {}, "Memo2"},
        Controle{"edt1", {171, 340, 121, 21}, "frmupdate", 11, true, {}, "edt1"}),
    [](const auto& caso) { return std::string(caso.param.nome); });

TEST(Janela, FramelessWithItsColoursAndHiddenGauge) {
    AmbienteFalso f;
    Configuracao cfg;
    Tdm dm(f.amb, cfg);
    Tfrmupdate frm(f.amb, dm);
    EXPECT_TRUE(frm.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(frm.palette().color(QPalette::Window), QColor(220, 220, 186));
    EXPECT_EQ(frm.Panel3->palette().color(QPalette::Window), QColor(245, 245, 235));
    // isVisibleTo checks the gauge is hidden relative to the window, which works even though the
    // window is not shown at this point.
    EXPECT_FALSE(frm.Barra->isVisibleTo(&frm));
    EXPECT_EQ(frm.Barra->format(), "%p%");
    // Only the horizontal bits are masked and compared, so any vertical alignment passes.
    EXPECT_EQ(frm.LMDLabel1->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_TRUE(frm.LMDLabel1->wordWrap());
    EXPECT_FALSE(frm.bt_baixar->icon().isNull());
    EXPECT_FALSE(frm.Image1->pixmap().isNull());

    // what a grab of the shown window gives: the purple frame, the panel face
    frm.show();
    // The window is shown before the grab, so it has been laid out. Pixel (0,0) is on the frame.
    // (180,240) lies inside Panel3, below the gauge (window y 206 to 226) and above Panel2 (from
    // window y 262).
    const QImage img = frm.grab().toImage();
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(164, 47, 176));
    EXPECT_EQ(QColor(img.pixel(180, 240)), QColor(245, 245, 235));
    const QString pasta = qEnvironmentVariable("ZELT_TEST_ARTIFACTS");
    // Only when ZELT_TEST_ARTIFACTS is set and non-empty is the grab saved, with the folder made
    // as needed; otherwise nothing is written.
    if (!pasta.isEmpty()) {
        QDir().mkpath(pasta);
        img.save(pasta + "/janela-offscreen.png");
    }
}

// The run log is also the unattended run's standard output: a line that
// quotes a server stays one line, with nothing a terminal would obey.
TEST(Janela, OutsideTextInTheRunLogIsShownEscapedOnOneLine) {
    AmbienteFalso f;
    Configuracao cfg;
    Tdm dm(f.amb, cfg);
    Tfrmupdate frm(f.amb, dm);
    QString saida;
    QTextStream eco(&saida);
    // The echo stream receives every logged line as well, standing for the standard output of an
    // unattended run.
    frm.setEco(&eco);
    frm.logMemo1("Baixando : P.zip");
    // The second line holds control and format characters and a CR LF. The expected text shows
    // them as backslash escapes and the break as " / ", the same in the memo and in the echo.
    frm.logMemo1("Não está no servidor : \x1b[2JP\u202Epiz.exe\r\nAtualização concluída");
    const QString esperada =
        "Não está no servidor : \\x1b[2JP\\u202epiz.exe / Atualização concluída";
    // The memo joins lines with a single line break and has none at the end, while the echo ends
    // every line with one.
    EXPECT_EQ(frm.Memo1->toPlainText(), "Baixando : P.zip\n" + esperada);
    EXPECT_EQ(saida, "Baixando : P.zip\n" + esperada + "\n");
}

TEST(Janela, GaugeShowsPercentOfItsMaximum) {
    AmbienteFalso f;
    Configuracao cfg;
    Tdm dm(f.amb, cfg);
    Tfrmupdate frm(f.amb, dm);
    // 3000000000 is more than an int can hold (2147483647), so the maximum must be kept at 64 bits
    // for barraMaximo to give it back unchanged.
    frm.setBarraMaximo(3000000000LL);  // larger than an int: still a sane gauge
    frm.setBarraPosicao(10);
    EXPECT_EQ(frm.barraMaximo(), 3000000000LL);
    frm.setBarraMaximo(200);
    frm.setBarraPosicao(50);
    // 50 of a maximum of 200 is 25, shown through the gauge's "%p%" format.
    EXPECT_EQ(frm.Barra->text(), "25%");
    frm.setBarraMaximo(0);  // an empty group: a still gauge at 0%, not a busy one
    EXPECT_EQ(frm.barraMaximo(), 0);
    EXPECT_EQ(frm.Barra->text(), "0%");
}

// FormShow in a temporary current directory and with a known executable date.
class MostraJanela : public ::testing::Test {
  protected:
    // Makes the temporary folder current, so FormShow reads ListaArquivos.ini from there. It also
    // writes the executable with a fixed modification time, so the version FormShow derives is
    // known.
    void SetUp() override {
        anterior_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
        ASSERT_NO_FATAL_FAILURE(teste::escreve(f_.amb.executavel, "binario"));
        ASSERT_NO_FATAL_FAILURE(
            dataDoArquivo(f_.amb.executavel, QDateTime(QDate(2014, 3, 27), QTime(9, 41, 30))));
    }
    // Puts the previous current folder back; the temporary folder itself is removed when the
    // fixture is destroyed.
    void TearDown() override { QDir::setCurrent(anterior_); }
    void escreve(const QByteArray& dados) {
        teste::escreve(dir_.filePath("ListaArquivos.ini"), dados);
    }
    // Each call builds a new data module and window, so a second call in the same test reads the
    // file as rewritten. The labels are set first to prove FormShow clears them. Returns the list
    // FormShow stored in the run state.
    QString mostra() {
        Tdm dm(f_.amb, cfg_);
        Tfrmupdate frm(f_.amb, dm);
        frm.Label1->setText("velho");
        frm.Label2->setText("velho");
        frm.FormShow();
        // The version is the executable's modification time as two-digit year, month, day, hour
        // and minute, with the seconds dropped. The computer name comes from the fake environment.
        EXPECT_EQ(frm.lbversaosistema->text(), "ZeltUpdate v. 14.03.27.09.41");
        EXPECT_EQ(dm.Versao, "14.03.27.09.41");
        EXPECT_EQ(dm.Sistema, "ZeltUpdate");
        EXPECT_EQ(dm.Computador, "CAIXA01");
        EXPECT_EQ(frm.Label1->text(), "");
        EXPECT_EQ(frm.Label2->text(), "");
        return frm.execucao().estado().ListaSistemas;
    }
    AmbienteFalso f_;
    Configuracao cfg_;
    QTemporaryDir dir_;
    QString anterior_;
};

TEST_F(MostraJanela, WithoutListFileTheListIsEmpty) { EXPECT_EQ(mostra(), ""); }

TEST_F(MostraJanela, ListIsTheFirstLineOfTheFile) {
    // Only the first line counts, ending at CR or LF. A file with no break gives all of its text,
    // and an empty file gives "". The last case has a byte that is not valid UTF-8 and expects it
    // read as Latin-1.
    const std::pair<QByteArray, QString> casos[] = {
        {"ZELTORION ZELTLYRA\r\nZELTDRACO\r\n", "ZELTORION ZELTLYRA"},
        {"ZELTORION\nZELTLYRA", "ZELTORION"},
        {"ZELTCYGNUS", "ZELTCYGNUS"},
        {"", ""},
        {"Sistemas de gest\xe3o\n", "Sistemas de gestão"},  // Latin-1 as written on old systems
    };
    for (const auto& [dados, esperado] : casos) {
        SCOPED_TRACE(dados.toStdString());
        escreve(dados);
        EXPECT_EQ(mostra(), esperado);
    }
}

TEST(Alerta, ShownCentredWithTheCallersTextAndClosedTwiceSafely) {
    AmbienteFalso f;
    Configuracao cfg;
    Tdm dm(f.amb, cfg);
    Tfrmupdate frm(f.amb, dm);
    Tfrmalerta alerta(f.eventos);
    frm.setAlerta(&alerta);
    EXPECT_EQ(alerta.size(), QSize(500, 29));
    EXPECT_TRUE(alerta.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(alerta.Label1->geometry(), QRect(5, 5, 491, 20));
    EXPECT_EQ(alerta.Label1->font().pixelSize(), 15);

    // Closing a notice that was never shown must change nothing.
    frm.alertaFecha();  // hidden already: nothing happens
    EXPECT_FALSE(alerta.isVisible());
    // Event processing counted through the fake environment, read before the notice is shown, so
    // the check below sees alertaMostra process events at least once.
    const int antes = f.eventos.vezes;
    frm.alertaMostra("Aguarde...");
    EXPECT_TRUE(alerta.isVisible());
    EXPECT_EQ(alerta.Label1->text(), "Aguarde...");
    EXPECT_EQ(alerta.Panel1->frameShape(), QFrame::Box);
    EXPECT_EQ(alerta.Panel1->palette().color(QPalette::Window), QColor(255, 255, 225));
    EXPECT_GE(f.eventos.vezes, antes + 1);  // the show event's
    frm.alertaFecha();
    // A second close after the notice is already hidden must also do nothing.
    frm.alertaFecha();
    EXPECT_FALSE(alerta.isVisible());
}

}  // namespace
