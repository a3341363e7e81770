// Compiled twice: beside a target that links the delivery library it builds;
// beside one that links only the layer below, its include must fail.
#include "delivery/SessaoFtp.h"

int usaCabecalho() { return zelt::IntervaloProgressoMs; }
