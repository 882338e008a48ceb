// The spooler over libcups. Each call uses the calling thread's own connection to the
// scheduler (libcups keeps it per thread), so concurrent jobs share nothing here.
#include <cups/cups.h>

#include <cstdlib>

#include "impressao/impressao.h"

namespace tivra::impressao {

namespace {

constexpr char kSemImpressora[] = "nenhuma impressora de cupom escolhida: defina em Configurações → Sistema";

// IPP numbers its success codes first, so a success with warnings still counts as success here.
bool Falhou(ipp_status_t s) {
  return s > IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Has no fields of its own, which lets one static instance serve all callers.
class SpoolerCups final : public Spooler {
 public:
  std::vector<Impressora> Listar() override {
    cups_dest_t* dests = nullptr;
    int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    if (n == 0) {
      // A count of zero means either no queues or a failed request, and only the last error tells
      // them apart. NOT_FOUND is treated as an empty list.
      ipp_status_t s = cupsLastError();
      cupsFreeDests(n, dests);
      if (Falhou(s) && s != IPP_STATUS_ERROR_NOT_FOUND)
        throw ErroDeImpressao(std::string("não foi possível consultar as impressoras: ") + cupsLastErrorString());
      return {};
    }
    std::vector<Impressora> lista;
    for (int i = 0; i < n; ++i) {
      const cups_dest_t& d = dests[i];
      if (d.instance) continue;  // lpoptions instances are not queues of their own
      Impressora imp;
      imp.nome = d.name;
      imp.padrao = d.is_default != 0;
      imp.cupom = Classificar(imp.nome);
      const char* tipo = cupsGetOption("printer-type", d.num_options, d.options);
      // The option is a bit mask written as decimal text; a queue that lacks it is judged by its
      // URI alone.
      bool remota = tipo && (std::strtoul(tipo, nullptr, 10) & CUPS_PRINTER_REMOTE);
      const char* uri = cupsGetOption("device-uri", d.num_options, d.options);
      imp.rede = remota || (uri && UriDeOutroComputador(uri));
      lista.push_back(std::move(imp));
    }
    cupsFreeDests(n, dests);
    Ordenar(lista);
    return lista;
  }

  void EnviarBruto(const std::string& impressora, const std::string& documento, std::string_view bytes) override {
    if (impressora.empty()) throw ErroDeImpressao(kSemImpressora);
    if (bytes.empty()) throw ErroDeImpressao("nada para imprimir");
    // c_str() would end the name at the NUL, so the job could reach a different queue than the one
    // named.
    if (impressora.find('\0') != std::string::npos)
      throw ErroDeImpressao("nome de impressora inválido: contém o caractere NUL");

    // The lookup is there to give a clear message for a missing queue. The job itself is addressed
    // by name, so the record can be released at once.
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, impressora.c_str(), nullptr);
    if (!dest)
      throw ErroDeImpressao("a impressora " + Citar(impressora) +
                            " não foi encontrada ou não está acessível: " + cupsLastErrorString());
    cupsFreeDests(1, dest);

    int job = cupsCreateJob(CUPS_HTTP_DEFAULT, impressora.c_str(), documento.c_str(), 0, nullptr);
    if (job == 0) throw ErroDeImpressao(std::string("a impressora recusou o documento: ") + cupsLastErrorString());
    // CONTINUE means the scheduler is ready for the data. The raw format keeps filters away from
    // the bytes, and the final 1 marks this as the job's last document.
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, impressora.c_str(), job, documento.c_str(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE)
      throw ErroDeImpressao(std::string("a impressora recusou a página: ") + cupsLastErrorString());

    // The text is copied now because cupsFinishDocument replaces the last error. A write failure
    // is then reported ahead of whatever closing the document returned.
    std::string erroDaEscrita;
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE)
      erroDaEscrita = cupsLastErrorString();
    // The document is always closed, never cancelled: what reached the spooler prints.
    ipp_status_t fim = cupsFinishDocument(CUPS_HTTP_DEFAULT, impressora.c_str());
    if (!erroDaEscrita.empty()) throw ErroDeImpressao("falha ao enviar à impressora: " + erroDaEscrita);
    if (Falhou(fim)) throw ErroDeImpressao(std::string("falha ao enviar à impressora: ") + cupsLastErrorString());
  }
};

}  // namespace

Spooler& SpoolerDoSistema() {
  // Built on the first call, with initialization that C++ makes thread-safe, so the reference
  // holds until the program exits.
  static SpoolerCups spooler;
  return spooler;
}

}  // namespace tivra::impressao
