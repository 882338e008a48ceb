/*
 * Checks filtering, ranking, port parsing, adapter names and the JSON form of the address list.
 * Most cases build adapter entries with V4 and V6, wrap them in Falsas and run Destes on them, so
 * their results do not depend on the host. One final case uses the real system sources and checks
 * only properties of the addresses, not their values.
 */
#include "rede/rede.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

namespace tivra::rede {
namespace {

using nlohmann::json;

// inet_pton fills the first four bytes in network order, the same layout the system source
// produces; the other twelve stay zero.
EnderecoDeAdaptador V4(const std::string& interface, const std::string& ip, bool ativo = true, bool loopback = false) {
  EnderecoDeAdaptador e{interface, ativo, loopback, AF_INET, {}};
  inet_pton(AF_INET, ip.c_str(), e.bytes.data());
  return e;
}

EnderecoDeAdaptador V6(const std::string& interface, const std::string& ip) {
  EnderecoDeAdaptador e{interface, true, false, AF_INET6, {}};
  inet_pton(AF_INET6, ip.c_str(), e.bytes.data());
  return e;
}

// The lambdas capture by copy, so the returned Fontes stays valid after the arguments are gone.
// The lower-case name lets the tests see the conversion to upper case.
Fontes Falsas(std::vector<EnderecoDeAdaptador> adaptadores, std::optional<std::string> saida) {
  return Fontes{[=] { return adaptadores; }, [=] { return saida; }, [] { return std::string("caixa-01"); }};
}

// Joins adapter and address in one string, so a single comparison checks both values and their
// order.
std::vector<std::string> Ordem(const Enderecos& e) {
  std::vector<std::string> r;
  for (auto& ip : e.ips) r.push_back(ip.interface + " " + ip.endereco);
  return r;
}

TEST(Rede, Classificacao) {
  // Of the thirteen entries nine survive: the loopback, the link-local eth2, the plain IPv6
  // address and the inactive eth4 are dropped.
  auto e = Destes("http://loja:9090",
                  Falsas({V4("lo", "127.0.0.1", true, true), V4("vEthernet (WSL)", "172.20.0.1"),
                          V4("docker0", "172.17.0.1"), V4("eth1", "200.10.20.30"), V4("wlan0", "192.168.0.15"),
                          V4("eth0", "10.0.0.7"), V4("eth2", "169.254.3.4"), V6("eth0", "fe80::1"),
                          V6("eth3", "::ffff:192.168.1.9"), V4("eth4", "192.168.5.5", false), V4("tun0", "10.8.0.2"),
                          V4("br-1a2b", "172.18.0.1"), V4("enp3s0", "172.31.0.4")},
                         "200.10.20.30"));
  EXPECT_EQ(e.nome, "CAIXA-01");
  EXPECT_EQ(e.porta, 9090);
  EXPECT_EQ(Ordem(e), (std::vector<std::string>{"eth1 200.10.20.30", "wlan0 192.168.0.15", "eth0 10.0.0.7",
                                                "eth3 192.168.1.9", "enp3s0 172.31.0.4", "vEthernet (WSL) 172.20.0.1",
                                                "docker0 172.17.0.1", "tun0 10.8.0.2", "br-1a2b 172.18.0.1"}));
  EXPECT_TRUE(e.ips[0].principal);
  EXPECT_FALSE(e.ips[1].principal);
  EXPECT_TRUE(e.ips[5].virtual_);
}

TEST(Rede, SoVPNVemPrimeiroMesmoVirtual) {
  // wg0 is both principal and virtual, and principal must win the ranking.
  auto e = Destes("", Falsas({V4("wlan0", "192.168.0.15"), V4("wg0", "10.66.0.2")}, "10.66.0.2"));
  ASSERT_EQ(e.ips.size(), 2u);
  EXPECT_EQ(e.ips[0], (IP{"10.66.0.2", "wg0", true, true}));
  EXPECT_EQ(e.ips[1], (IP{"192.168.0.15", "wlan0", false, false}));
}

TEST(Rede, TudoDesligadoDaIpsNulo) {
  // One adapter is inactive and the other is loopback, so nothing is left and ips must be null,
  // not [].
  auto e = Destes("", Falsas({V4("eth0", "192.168.0.2", false), V4("lo", "127.0.0.1", true, true)}, std::nullopt));
  EXPECT_EQ(json(e), json::parse(R"({"nome":"CAIXA-01","porta":8080,"ips":null})"));
  // Without an outgoing route an active adapter is still listed, just not as principal.
  auto desconectado = Destes("", Falsas({V4("eth0", "192.168.0.2"), V4("wlan0", "10.1.1.1", false)}, std::nullopt));
  EXPECT_EQ(json(desconectado)["ips"], json::parse(R"([{"endereco":"192.168.0.2","interface":"eth0",
    "principal":false,"virtual":false}])"));
}

TEST(Rede, Porta) {
  struct Caso {
    const char* servidor;
    int porta;
  };
  // Covers surrounding spaces, a missing port, an empty address, a host and port without a scheme,
  // port zero and a bracketed IPv6 host, whose own colons must not be taken for the port
  // separator.
  Caso casos[] = {{"http://192.168.0.10:9090", 9090},
                  {" https://loja:8443/ ", 8443},
                  {"http://loja", 8080},
                  {"", 8080},
                  {"loja:9090", 8080},
                  {"http://loja:0", 8080},
                  {"http://[::1]:7000", 7000}};
  for (auto& c : casos) EXPECT_EQ(PortaDoServidor(c.servidor), c.porta) << c.servidor;
}

TEST(Rede, VirtualPorNome) {
  // Some names match only by a word inside them: "OpenVPN TAP" does not begin with tap, but it
  // contains vpn.
  for (auto n : {"vEthernet (Default Switch)",
                 "VirtualBox Host-Only",
                 "VMware Network Adapter VMnet8",
                 "docker0",
                 "veth1234",
                 "virbr0",
                 "tun0",
                 "tap1",
                 "wg0",
                 "vboxnet0",
                 "vmnet1",
                 "ztabcd",
                 "lxcbr0",
                 "lxdbr0",
                 "podman0",
                 "cni0",
                 "OpenVPN TAP",
                 "tailscale0",
                 "Hamachi",
                 "Radmin VPN",
                 "Npcap Loopback"})
    EXPECT_TRUE(Virtual(n)) << n;
  // Near misses: "Ethernet" lacks the leading v of vethernet, and eth0 does not start with veth.
  for (auto n : {"eth0", "enp3s0", "wlan0", "wlp2s0", "Wi-Fi", "Ethernet", "eno1"}) EXPECT_FALSE(Virtual(n)) << n;
}

// The one call to the real system: only IPv4 addresses outside loopback and link-local.
TEST(Rede, ChamadaReal) {
  // The host may have no usable adapter, in which case the loop checks nothing and the test still
  // passes.
  auto e = Destes("", FontesDoSistema());
  for (auto& ip : e.ips) {
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, ip.endereco.c_str(), &a), 1) << ip.endereco;
    EXPECT_FALSE(ip.endereco.starts_with("127.")) << ip.endereco;
    EXPECT_FALSE(ip.endereco.starts_with("169.254.")) << ip.endereco;
  }
  EXPECT_LE(std::count_if(e.ips.begin(), e.ips.end(), [](auto& ip) { return ip.principal; }), 1);
}

}  // namespace
}  // namespace tivra::rede
