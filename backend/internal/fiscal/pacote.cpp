#include "fiscal/pacote.h"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include <date/tz.h>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "sqlx/sqlx.h"

namespace tivra::fiscal {
namespace {

constexpr const char* kFimDeLinha = "\r\n";

std::string minusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string dataBR(date::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  return buf;
}

std::string dataISO(date::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

// "DD/MM/YYYY HH:MM" in the server's zone.
std::string momentoLocal(tempo::Instante t) {
  auto local =
      date::make_zoned(tempo::ZonaLocal(), std::chrono::time_point_cast<std::chrono::seconds>(t)).get_local_time();
  auto dia = date::floor<date::days>(local);
  date::hh_mm_ss hora{std::chrono::duration_cast<std::chrono::minutes>(local - dia)};
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(hora.hours().count()),
                static_cast<int>(hora.minutes().count()));
  return dataBR(date::year_month_day{dia}) + " " + buf;
}

std::string rotulo(const XmlDoDocumento& n) {
  return NomeDoModelo(n.Modelo) + " série " + std::to_string(n.Serie) + " nº " + std::to_string(n.Numero) + " (" +
         n.Status + ")";
}

// What the package lacks for this note, if anything.
std::optional<std::string> faltando(const XmlDoDocumento& n) {
  if (!n.Chave) return std::nullopt;
  if (n.Provider == "SIMULADO") return rotulo(n) + ": emitida em simulação, sem valor fiscal";
  bool falta = false;
  if (n.Status == "AUTORIZADO" || n.Status == "DENEGADO")
    falta = !n.XML;
  else if (n.Status == "CANCELADO")
    falta = !n.XML || !n.XMLCancelamento;
  if (falta) return rotulo(n) + ": XML não disponível; tente gerar o pacote de novo";
  return std::nullopt;
}

struct Arquivo {
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip{nullptr, zip_discard};
  zip_source_t* fonte = nullptr;

  ~Arquivo() {
    if (fonte) zip_source_free(fonte);
  }
};

[[noreturn]] void falhar(const std::string& onde, zip_error_t* erro) {
  std::string msg = "zip: " + onde + ": " + (erro ? zip_error_strerror(erro) : "erro desconhecido");
  throw std::runtime_error(msg);
}

void adicionar(zip_t* za, const std::string& nome, const std::string& conteudo) {
  // The buffer is not copied: the caller's strings outlive zip_close.
  zip_source_t* s = zip_source_buffer(za, conteudo.data(), conteudo.size(), 0);
  if (!s) falhar("fonte de " + nome, zip_get_error(za));
  zip_int64_t i = zip_file_add(za, nome.c_str(), s, ZIP_FL_ENC_UTF_8);
  if (i < 0) {
    zip_source_free(s);
    falhar("entrada " + nome, zip_get_error(za));
  }
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 9) < 0)
    falhar("compressão de " + nome, zip_get_error(za));
}

std::uint16_t le16(const std::string& z, std::size_t p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(z[p]) | (static_cast<unsigned char>(z[p + 1]) << 8));
}
std::uint32_t le32(const std::string& z, std::size_t p) {
  return static_cast<std::uint32_t>(le16(z, p)) | (static_cast<std::uint32_t>(le16(z, p + 2)) << 16);
}
std::uint64_t le64(const std::string& z, std::size_t p) {
  return static_cast<std::uint64_t>(le32(z, p)) | (static_cast<std::uint64_t>(le32(z, p + 4)) << 32);
}
void zerar(std::string& z, std::size_t p, std::size_t n) {
  std::memset(z.data() + p, 0, n);
}

}  // namespace

std::string NomeDoModelo(int modelo) {
  return modelo == 65 ? "NFC-e" : "NF-e";
}

std::string PastaDaSituacao(std::string_view status) {
  if (status == "DENEGADO") return "Denegadas";
  if (status == "CANCELADO") return "Canceladas";
  return "Autorizadas";
}

std::string CampoCSV(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (char c : texto) {
    if (c == ';')
      r += ',';
    else if (c == '\r' || c == '\n')
      r += ' ';
    else
      r += c;
  }
  return r;
}

std::string ResumoCSV(const std::vector<XmlDoDocumento>& notas) {
  std::string csv = "\xEF\xBB\xBF";
  csv += "Filial;Modelo;Série;Número;Chave;Emissão;Situação;Valor;Protocolo";
  csv += kFimDeLinha;
  for (const auto& n : notas) {
    std::string valor = n.ValorTotal.Fixed(2);
    if (auto p = valor.find('.'); p != std::string::npos) valor[p] = ',';
    csv += CampoCSV(n.Filial) + ";" + NomeDoModelo(n.Modelo) + ";" + std::to_string(n.Serie) + ";" +
           std::to_string(n.Numero) + ";" + n.Chave.value_or("") + ";" + momentoLocal(n.Emissao) + ";" + n.Status +
           ";" + valor + ";" + n.Protocolo.value_or("") + kFimDeLinha;
  }
  return csv;
}

std::string LeiaMe(const std::vector<XmlDoDocumento>& notas, const std::vector<XmlDaInutilizacao>& inutilizacoes,
                   date::year_month_day inicio, date::year_month_day fim, tempo::Instante agora) {
  std::string t = "XMLs fiscais de " + dataBR(inicio) + " a " + dataBR(fim) + ", gerados pelo Tivra em " +
                  momentoLocal(agora) + "." + kFimDeLinha + kFimDeLinha;
  t += std::string("Pastas: NFC-e e NF-e, cada uma com Autorizadas, Canceladas (a nota e o") + kFimDeLinha;
  t += std::string("evento de cancelamento, -canc.xml) e Denegadas; Inutilizacoes; resumo.csv") + kFimDeLinha;
  t += std::string("lista todas as notas do período.") + kFimDeLinha + kFimDeLinha;

  std::map<std::string, int> contagem;
  std::vector<std::string> faltas;
  for (const auto& n : notas) {
    ++contagem[NomeDoModelo(n.Modelo) + " " + minusculas(n.Status)];
    if (auto f = faltando(n)) faltas.push_back(*f);
  }
  for (const char* chave : {"NFC-e autorizado", "NFC-e cancelado", "NFC-e denegado", "NF-e autorizado",
                            "NF-e cancelado", "NF-e denegado"}) {
    auto it = contagem.find(chave);
    if (it != contagem.end() && it->second > 0)
      t += std::string(chave) + ": " + std::to_string(it->second) + kFimDeLinha;
  }
  if (!inutilizacoes.empty()) t += "Inutilizações: " + std::to_string(inutilizacoes.size()) + kFimDeLinha;
  if (notas.empty() && inutilizacoes.empty()) t += std::string("Nenhuma nota no período.") + kFimDeLinha;
  if (!faltas.empty()) {
    t += std::string(kFimDeLinha) + "ATENÇÃO — sem XML neste pacote:" + kFimDeLinha;
    for (const auto& f : faltas) t += "- " + f + kFimDeLinha;
  }
  return t;
}

std::string MontarPacote(const std::vector<XmlDoDocumento>& notas, const std::vector<XmlDaInutilizacao>& inutilizacoes,
                         date::year_month_day inicio, date::year_month_day fim, tempo::Instante agora) {
  // Entry bodies must stay alive until zip_close reads them.
  std::vector<std::pair<std::string, const std::string*>> entradas;
  std::vector<std::unique_ptr<std::string>> proprios;
  for (const auto& n : notas) {
    std::string modelo = NomeDoModelo(n.Modelo);
    std::string pasta = modelo + "/" + PastaDaSituacao(n.Status) + "/";
    std::string chave = n.Chave.value_or("");
    if (n.XML && n.Provider != "SIMULADO")
      entradas.emplace_back(pasta + chave + "-" + minusculas(modelo) + ".xml", &*n.XML);
    if (n.XMLCancelamento) entradas.emplace_back(pasta + chave + "-canc.xml", &*n.XMLCancelamento);
  }
  for (const auto& i : inutilizacoes) {
    if (!i.XML) continue;
    char nome[128];
    std::snprintf(nome, sizeof nome, "Inutilizacoes/%s-serie%d-%lld-a-%lld.xml", NomeDoModelo(i.Modelo).c_str(),
                  i.Serie, static_cast<long long>(i.NumeroInicial), static_cast<long long>(i.NumeroFinal));
    entradas.emplace_back(nome, &*i.XML);
  }
  proprios.push_back(std::make_unique<std::string>(ResumoCSV(notas)));
  entradas.emplace_back("resumo.csv", proprios.back().get());
  proprios.push_back(std::make_unique<std::string>(LeiaMe(notas, inutilizacoes, inicio, fim, agora)));
  entradas.emplace_back("LEIA-ME.txt", proprios.back().get());

  zip_error_t erro;
  zip_error_init(&erro);
  Arquivo a;
  a.fonte = zip_source_buffer_create(nullptr, 0, 0, &erro);
  if (!a.fonte) falhar("buffer", &erro);
  a.zip.reset(zip_open_from_source(a.fonte, ZIP_TRUNCATE, &erro));
  if (!a.zip) falhar("abrir", &erro);
  // The archive owns the source from here; keep one reference to read the bytes back.
  zip_source_keep(a.fonte);
  for (const auto& [nome, corpo] : entradas) adicionar(a.zip.get(), nome, *corpo);
  if (zip_close(a.zip.get()) < 0) falhar("fechar", zip_get_error(a.zip.get()));
  a.zip.release();  // zip_close freed it

  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(a.fonte, &st) < 0 || zip_source_open(a.fonte) < 0) falhar("ler", zip_source_error(a.fonte));
  bytes.resize(static_cast<std::size_t>(st.size));
  zip_int64_t lidos = zip_source_read(a.fonte, bytes.data(), st.size);
  zip_source_close(a.fonte);
  if (lidos < 0 || static_cast<zip_uint64_t>(lidos) != st.size) falhar("ler", zip_source_error(a.fonte));
  zip_error_fini(&erro);
  if (!ZerarDatasDoZip(bytes)) throw std::runtime_error("zip: arquivo gerado malformado");
  return bytes;
}

date::year_month_day Momento::Dia() const {
  return date::year_month_day{date::floor<date::days>(Instante + Deslocamento)};
}

namespace {

// Midnight starting the bound's calendar date, in its own offset.
tempo::Instante inicioDoDia(const Momento& m) {
  return tempo::Instante{date::sys_days{m.Dia()}} - m.Deslocamento;
}

sqlx::Builder condicoesDoPeriodo(const std::string& prefixo, const Uuid& empresa, const std::string& ambiente) {
  sqlx::Builder b;
  b.Add(prefixo + "company_id = $%d", empresa);
  b.Add(prefixo + "ambiente = $%d", ambiente);
  return b;
}

}  // namespace

std::vector<XmlDoDocumento> XmlsDoPeriodo(database::DB& db, const Context& ctx, const Uuid& empresa,
                                          const std::optional<Uuid>& filial, const Momento& inicio, const Momento& fim,
                                          const std::string& ambiente) {
  auto b = condicoesDoPeriodo("d.", empresa, ambiente);
  b.AddRaw("d.status IN ('AUTORIZADO', 'CANCELADO', 'DENEGADO')");
  b.Add("d.created_at >= $%d", inicioDoDia(inicio));
  b.Add("d.created_at < $%d", inicioDoDia(fim) + date::days{1});
  if (filial) b.Add("d.branch_id = $%d", *filial);
  try {
    auto res = db.Q(ctx).Query(
        ctx,
        "SELECT d.id, d.branch_id, b.nome, d.modelo, d.serie, d.numero, d.chave, d.status, d.provider, d.valor_total, "
        "d.created_at, d.protocolo, d.xml_retorno, d.xml_cancelamento "
        "FROM fiscal_documents d JOIN branches b ON b.id = d.branch_id " +
            b.Where() + " ORDER BY d.modelo DESC, d.serie, d.numero",
        b.Args());
    std::vector<XmlDoDocumento> out;
    out.reserve(res->Linhas());
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      XmlDoDocumento n;
      n.ID = l.Get<Uuid>(0).String();
      n.BranchID = l.Get<Uuid>(1).String();
      n.Filial = l.Get<std::string>(2);
      n.Modelo = static_cast<int>(l.Get<int64_t>(3));
      n.Serie = static_cast<int>(l.Get<int64_t>(4));
      n.Numero = l.Get<int64_t>(5);
      n.Chave = l.Get<std::optional<std::string>>(6);
      n.Status = l.Get<std::string>(7);
      n.Provider = l.Get<std::string>(8);
      n.ValorTotal = l.Get<Decimal>(9);
      n.Emissao = l.Get<tempo::Instante>(10);
      n.Protocolo = l.Get<std::optional<std::string>>(11);
      n.XML = l.Get<std::optional<std::string>>(12);
      n.XMLCancelamento = l.Get<std::optional<std::string>>(13);
      out.push_back(std::move(n));
    }
    return out;
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

std::vector<XmlDaInutilizacao> InutilizacoesDoPeriodo(database::DB& db, const Context& ctx, const Uuid& empresa,
                                                      const std::optional<Uuid>& filial, const Momento& inicio,
                                                      const Momento& fim, const std::string& ambiente) {
  auto b = condicoesDoPeriodo("", empresa, ambiente);
  b.AddRaw("status = 'HOMOLOGADA'");
  b.Add("created_at >= $%d", inicioDoDia(inicio));
  b.Add("created_at < $%d", inicioDoDia(fim) + date::days{1});
  if (filial) b.Add("branch_id = $%d", *filial);
  try {
    auto res = db.Q(ctx).Query(ctx,
                               "SELECT modelo, serie, numero_inicial, numero_final, status, protocolo, xml_retorno, "
                               "created_at FROM fiscal_inutilizations " +
                                   b.Where() + " ORDER BY created_at, id",
                               b.Args());
    std::vector<XmlDaInutilizacao> out;
    out.reserve(res->Linhas());
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      XmlDaInutilizacao x;
      x.Modelo = static_cast<int>(l.Get<int64_t>(0));
      x.Serie = static_cast<int>(l.Get<int64_t>(1));
      x.NumeroInicial = l.Get<int64_t>(2);
      x.NumeroFinal = l.Get<int64_t>(3);
      x.Status = l.Get<std::string>(4);
      x.Protocolo = l.Get<std::optional<std::string>>(5);
      x.XML = l.Get<std::optional<std::string>>(6);
      x.CriadaEm = l.Get<tempo::Instante>(7);
      out.push_back(std::move(x));
    }
    return out;
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

PacoteXMLs PacoteDoContador(database::DB& db, const Context& ctx, const std::optional<Uuid>& filial,
                            const Momento& inicio, const Momento& fim, std::string ambiente, tempo::Instante agora) {
  auto id = authctx::ExigirIdentidade(ctx);
  auto comeco = inicioDoDia(inicio);
  if (fim.Instante < comeco) throw apperr::Validation("INVALID_PERIOD", "O fim do período vem antes do início");
  if (ambiente.empty()) ambiente = "PRODUCAO";
  if (ambiente != "PRODUCAO" && ambiente != "HOMOLOGACAO")
    throw apperr::Validation("INVALID_ENVIRONMENT", "Ambiente deve ser PRODUCAO ou HOMOLOGACAO");
  if (fim.Instante - comeco > date::days{370})
    throw apperr::Validation("PERIOD_TOO_LONG", "Escolha um período de até um ano");
  auto notas = XmlsDoPeriodo(db, ctx, id->CompanyID, filial, inicio, fim, ambiente);
  auto inutilizacoes = InutilizacoesDoPeriodo(db, ctx, id->CompanyID, filial, inicio, fim, ambiente);
  PacoteXMLs p;
  p.Nome = NomeDoPacote(inicio.Dia(), fim.Dia());
  try {
    p.Conteudo = MontarPacote(notas, inutilizacoes, inicio.Dia(), fim.Dia(), agora);
  } catch (const apperr::Error&) {
    throw;
  } catch (...) {
    throw apperr::Internal(std::current_exception());
  }
  return p;
}

std::string NomeDoPacote(date::year_month_day inicio, date::year_month_day fim) {
  return "xmls-" + dataISO(inicio) + "-a-" + dataISO(fim) + ".zip";
}

bool ZerarDatasDoZip(std::string& z) {
  constexpr std::uint32_t kFimCentral = 0x06054b50, kLocalizador64 = 0x07064b50, kFimCentral64 = 0x06064b50,
                          kCentral = 0x02014b50, kLocal = 0x04034b50;
  if (z.size() < 22) return false;
  // The end record sits at the end, before a comment of at most 64 KiB.
  std::size_t fim = std::string::npos;
  std::size_t menor = z.size() > 22 + 65535 ? z.size() - 22 - 65535 : 0;
  for (std::size_t p = z.size() - 22 + 1; p-- > menor;) {
    if (le32(z, p) == kFimCentral) {
      fim = p;
      break;
    }
  }
  if (fim == std::string::npos) return false;
  std::uint64_t entradas = le16(z, fim + 10);
  std::uint64_t inicio = le32(z, fim + 16);
  if (fim >= 20 && le32(z, fim - 20) == kLocalizador64) {
    std::uint64_t p64 = le64(z, fim - 20 + 8);
    if (p64 + 56 > z.size() || le32(z, p64) != kFimCentral64) return false;
    entradas = le64(z, p64 + 32);
    inicio = le64(z, p64 + 48);
  }
  std::size_t p = inicio;
  for (std::uint64_t i = 0; i < entradas; ++i) {
    if (p + 46 > z.size() || le32(z, p) != kCentral) return false;
    std::size_t nome = le16(z, p + 28), extra = le16(z, p + 30), comentario = le16(z, p + 32);
    std::uint64_t local = le32(z, p + 42);
    if (local == 0xFFFFFFFFu) {
      // The real offset is in the ZIP64 extra field, after any of the sizes that overflowed too.
      std::size_t e = p + 46 + nome, eFim = e + extra;
      bool achou = false;
      while (e + 4 <= eFim && eFim <= z.size()) {
        std::uint16_t id = le16(z, e), tam = le16(z, e + 2);
        if (id == 0x0001) {
          std::size_t q = e + 4;
          if (le32(z, p + 24) == 0xFFFFFFFFu) q += 8;
          if (le32(z, p + 20) == 0xFFFFFFFFu) q += 8;
          if (q + 8 > e + 4 + tam) return false;
          local = le64(z, q);
          achou = true;
          break;
        }
        e += 4 + tam;
      }
      if (!achou) return false;
    }
    if (local + 30 > z.size() || le32(z, local) != kLocal) return false;
    zerar(z, p + 12, 4);
    zerar(z, local + 10, 4);
    p += 46 + nome + extra + comentario;
  }
  return true;
}

}  // namespace tivra::fiscal
