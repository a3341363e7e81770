#pragma once
// The update window on fake steps and a fake environment, as the run tests
// of the window drive it.
#include <QCoreApplication>
#include <QStringList>

#include "app/unupdate.h"
#include "local/undm.h"
#include "tests/run/PassosFalsos.h"
#include "tests/support/AmbienteTeste.h"

namespace zelt::teste {

// P: the fake steps, PassosFalsos or a variant of them.
template <typename P>
struct JanelaCom {
    AmbienteFalso f;
    Configuracao cfg;
    Tdm dm{f.amb, cfg};
    Tfrmupdate frm{f.amb, dm};
    Tfrmalerta alerta{f.eventos};
    P passos{f.amb};
    int encerrou = 0;  // how many times the window asked for the program's end
    JanelaCom() {
        frm.setAlerta(&alerta);
        frm.setPassos(&passos);
        frm.setEncerra([this] { ++encerrou; });
    }
    // Lets queued events run, as the message loop would.
    void voltaAoLaco() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    QStringList memo1() const {
        const QString t = frm.Memo1->toPlainText();
        return t.isEmpty() ? QStringList{} : t.split('\n');
    }
};

using JanelaComPassos = JanelaCom<PassosFalsos>;

}  // namespace zelt::teste
