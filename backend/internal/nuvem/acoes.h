#pragma once
// The store actions of the app's commands, bound to the services the counter uses.
#include <memory>

#include "auth/service.h"
#include "nuvem/model.h"
#include "produtos/service.h"
#include "vendas/service.h"

namespace tivra::nuvem {

Acoes AcoesDoPDV(std::shared_ptr<auth::Service> identidades, std::shared_ptr<vendas::Service> vendas,
                 std::shared_ptr<produtos::Service> produtos);

}  // namespace tivra::nuvem
