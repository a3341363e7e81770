#pragma once
// Forwards to ftp/FtpCliente.h for AtualizaSistema.cpp and VerificaPacote.cpp
// until their includes name it; delete with that change.
#include "ftp/FtpCliente.h"
