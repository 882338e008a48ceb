#include "fiscal/pacote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace tivra::fiscal {
namespace {

using namespace std::chrono_literals;
using date::operator""_y;

class Pacote : public ::testing::Test {
 protected:
  void SetUp() override {
    antes_ = tempo::NomeZonaLocal();
    tempo::DefinirZonaLocal("America/Sao_Paulo");
  }
  void TearDown() override { tempo::DefinirZonaLocal(antes_); }

  // Lists every entry as "name|compression|central date-time|local date-time|sha-free body"
  // with Python's zipfile, an implementation independent of the writer.
  static std::string Ler(const std::string& zip) {
    std::string arq = testing::TempDir() + "pacote.zip";
    std::ofstream(arq, std::ios::binary) << zip;
    std::string py = testing::TempDir() + "pacote_leitor.py";
    std::ofstream(py) << "import sys, zipfile, struct\n"
                         "z = zipfile.ZipFile(sys.argv[1])\n"
                         "assert z.testzip() is None\n"
                         "f = open(sys.argv[1], 'rb')\n"
                         "for i in z.infolist():\n"
                         "  f.seek(i.header_offset)\n"
                         "  h = f.read(30)\n"
                         "  t, d = struct.unpack('<HH', h[10:14])\n"
                         "  print('%s|%d|%s|%d-%d' % (i.filename, i.compress_type, i.date_time, t, d))\n"
                         "  sys.stdout.buffer.write(z.read(i) + b'\\n--\\n')\n";
    FILE* p = popen(("python3 " + py + " " + arq).c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string saida;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) saida.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << saida;
    return saida;
  }

  std::string antes_;
};

tempo::Instante Em(date::sys_days dia, std::chrono::minutes m) {
  return tempo::Instante{dia} + m;
}

XmlDoDocumento Nota(int modelo, std::int64_t numero, std::string status, std::string provider) {
  XmlDoDocumento n;
  n.ID = "id" + std::to_string(numero);
  n.Filial = "Loja; Centro\r\nNorte";
  n.Modelo = modelo;
  n.Serie = 1;
  n.Numero = numero;
  n.Chave = std::string(43, '3') + std::to_string(numero % 10);
  n.Status = std::move(status);
  n.Provider = std::move(provider);
  n.ValorTotal = Decimal::Parse("1234.5");
  // 01:30 UTC on 2 January is 22:30 on 1 January in São Paulo.
  n.Emissao = Em(date::sys_days{2026_y / 1 / 2}, 90min);
  return n;
}

TEST(PacoteTextos, NomesPastasECampos) {
  EXPECT_EQ(NomeDoModelo(65), "NFC-e");
  EXPECT_EQ(NomeDoModelo(55), "NF-e");
  EXPECT_EQ(PastaDaSituacao("DENEGADO"), "Denegadas");
  EXPECT_EQ(PastaDaSituacao("CANCELADO"), "Canceladas");
  EXPECT_EQ(PastaDaSituacao("AUTORIZADO"), "Autorizadas");
  EXPECT_EQ(CampoCSV("a;b\r\nc\nd"), "a,b  c d");
  EXPECT_EQ(NomeDoPacote(2026_y / 1 / 1, 2026_y / 1 / 31), "xmls-2026-01-01-a-2026-01-31.zip");
}

TEST_F(Pacote, MesVazioTrazSoResumoELeiaMe) {
  auto agora = Em(date::sys_days{2026_y / 2 / 3}, 15h + 4min);
  auto zip = MontarPacote({}, {}, 2026_y / 1 / 1, 2026_y / 1 / 31, agora);
  auto saida = Ler(zip);
  EXPECT_EQ(saida,
            "resumo.csv|8|(1980, 0, 0, 0, 0, 0)|0-0\n"
            "\xEF\xBB\xBF"
            "Filial;Modelo;Série;Número;Chave;Emissão;Situação;Valor;Protocolo\r\n"
            "\n--\n"
            "LEIA-ME.txt|8|(1980, 0, 0, 0, 0, 0)|0-0\n"
            "XMLs fiscais de 01/01/2026 a 31/01/2026, gerados pelo Tivra em 03/02/2026 12:04.\r\n\r\n"
            "Pastas: NFC-e e NF-e, cada uma com Autorizadas, Canceladas (a nota e o\r\n"
            "evento de cancelamento, -canc.xml) e Denegadas; Inutilizacoes; resumo.csv\r\n"
            "lista todas as notas do período.\r\n\r\n"
            "Nenhuma nota no período.\r\n"
            "\n--\n");
}

TEST_F(Pacote, EntradasResumoEFaltas) {
  auto autorizada = Nota(65, 1, "AUTORIZADO", "SEFAZ");
  autorizada.XML = "<nfeProc>1</nfeProc>";
  autorizada.Protocolo = "135260000000001";
  auto cancelada = Nota(55, 2, "CANCELADO", "SEFAZ");
  cancelada.XML = "<nfeProc>2</nfeProc>";
  cancelada.XMLCancelamento = "<procEventoNFe>2</procEventoNFe>";
  auto semCancelamento = Nota(55, 3, "CANCELADO", "SEFAZ");
  semCancelamento.XML = "<nfeProc>3</nfeProc>";
  auto denegada = Nota(55, 4, "DENEGADO", "SEFAZ");
  auto simulada = Nota(65, 5, "AUTORIZADO", "SIMULADO");
  simulada.XML = "<nfeProc>5</nfeProc>";
  simulada.ValorTotal = Decimal::Parse("-0.5");
  auto semChave = Nota(65, 6, "AUTORIZADO", "SEFAZ");
  semChave.Chave.reset();

  XmlDaInutilizacao inut;
  inut.Modelo = 55;
  inut.Serie = 1;
  inut.NumeroInicial = 10;
  inut.NumeroFinal = 12;
  inut.Status = "HOMOLOGADA";
  inut.XML = "<procInutNFe/>";
  XmlDaInutilizacao inutSemXml = inut;
  inutSemXml.XML.reset();

  auto agora = Em(date::sys_days{2026_y / 2 / 3}, 15h);
  auto saida = Ler(MontarPacote({autorizada, cancelada, semCancelamento, denegada, simulada, semChave},
                                {inut, inutSemXml}, 2026_y / 1 / 1, 2026_y / 1 / 31, agora));
  std::string k = std::string(43, '3');
  std::string esperado =
      "NFC-e/Autorizadas/" + k + "1-nfc-e.xml|8|(1980, 0, 0, 0, 0, 0)|0-0\n<nfeProc>1</nfeProc>\n--\n" +
      "NF-e/Canceladas/" + k + "2-nf-e.xml|8|(1980, 0, 0, 0, 0, 0)|0-0\n<nfeProc>2</nfeProc>\n--\n" +
      "NF-e/Canceladas/" + k + "2-canc.xml|8|(1980, 0, 0, 0, 0, 0)|0-0\n<procEventoNFe>2</procEventoNFe>\n--\n" +
      "NF-e/Canceladas/" + k + "3-nf-e.xml|8|(1980, 0, 0, 0, 0, 0)|0-0\n<nfeProc>3</nfeProc>\n--\n" +
      "Inutilizacoes/NF-e-serie1-10-a-12.xml|8|(1980, 0, 0, 0, 0, 0)|0-0\n<procInutNFe/>\n--\n" +
      "resumo.csv|8|(1980, 0, 0, 0, 0, 0)|0-0\n"
      "\xEF\xBB\xBF"
      "Filial;Modelo;Série;Número;Chave;Emissão;Situação;Valor;Protocolo\r\n"
      "Loja, Centro  Norte;NFC-e;1;1;" +
      k + "1;01/01/2026 22:30;AUTORIZADO;1234,50;135260000000001\r\n" + "Loja, Centro  Norte;NF-e;1;2;" + k +
      "2;01/01/2026 22:30;CANCELADO;1234,50;\r\n" + "Loja, Centro  Norte;NF-e;1;3;" + k +
      "3;01/01/2026 22:30;CANCELADO;1234,50;\r\n" + "Loja, Centro  Norte;NF-e;1;4;" + k +
      "4;01/01/2026 22:30;DENEGADO;1234,50;\r\n" + "Loja, Centro  Norte;NFC-e;1;5;" + k +
      "5;01/01/2026 22:30;AUTORIZADO;-0,50;\r\n" +
      "Loja, Centro  Norte;NFC-e;1;6;;01/01/2026 22:30;AUTORIZADO;1234,50;\r\n"
      "\n--\n"
      "LEIA-ME.txt|8|(1980, 0, 0, 0, 0, 0)|0-0\n"
      "XMLs fiscais de 01/01/2026 a 31/01/2026, gerados pelo Tivra em 03/02/2026 12:00.\r\n\r\n"
      "Pastas: NFC-e e NF-e, cada uma com Autorizadas, Canceladas (a nota e o\r\n"
      "evento de cancelamento, -canc.xml) e Denegadas; Inutilizacoes; resumo.csv\r\n"
      "lista todas as notas do período.\r\n\r\n"
      "NFC-e autorizado: 3\r\n"
      "NF-e cancelado: 2\r\n"
      "NF-e denegado: 1\r\n"
      "Inutilizações: 2\r\n"
      "\r\nATENÇÃO — sem XML neste pacote:\r\n"
      "- NF-e série 1 nº 3 (CANCELADO): XML não disponível; tente gerar o pacote de novo\r\n"
      "- NF-e série 1 nº 4 (DENEGADO): XML não disponível; tente gerar o pacote de novo\r\n"
      "- NFC-e série 1 nº 5 (AUTORIZADO): emitida em simulação, sem valor fiscal\r\n"
      "\n--\n";
  EXPECT_EQ(saida, esperado);
}

TEST(PacoteZip, DatasZeradasEmArquivoEstranhoSaoRecusadas) {
  std::string lixo = "PK\x03\x04 isto não é um zip";
  EXPECT_FALSE(ZerarDatasDoZip(lixo));
  std::string curto = "PK";
  EXPECT_FALSE(ZerarDatasDoZip(curto));
}

}  // namespace
}  // namespace tivra::fiscal
