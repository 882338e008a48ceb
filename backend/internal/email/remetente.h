/*
 * Adapts the mail service to the sender interface of the reports module: EnviarPDF hands its
 * arguments unchanged to the shared Service, and whatever that throws goes straight to the caller.
 */
#pragma once
// Report PDFs leave through the shop's mail account.
#include <memory>

#include "email/service.h"
#include "relatorios/handler.h"

namespace tivra::email {

class Remetente : public relatorios::Remetente {
 public:
  explicit Remetente(std::shared_ptr<Service> s) : s_(std::move(s)) {}
  void EnviarPDF(const Context& ctx, const std::string& para, const std::string& assunto, const std::string& corpo,
                 const std::string& nomeDoAnexo, const std::string& pdf) override {
    s_->EnviarPDF(ctx, para, assunto, corpo, nomeDoAnexo, pdf);
  }

 private:
  std::shared_ptr<Service> s_;
};

}  // namespace tivra::email
