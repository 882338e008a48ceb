// Certificates for the suites' fake outside services, made with the openssl tool in a folder of
// the suite's: P-256 authorities, a server certificate for 127.0.0.1 and client certificates.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/** Runs the openssl tool in `pasta`; what it prints is shown only when it fails. */
export function openssl(pasta, ...args) {
  execFileSync("openssl", args, { cwd: pasta, stdio: ["ignore", "ignore", "pipe"] });
}

const EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];

/** A self-signed authority `nome`.key / `nome`.crt with common name `cn`; answers its certificate. */
export function autoridade(pasta, nome, cn) {
  openssl(pasta, "req", "-x509", ...EC, "-keyout", nome + ".key", "-out", nome + ".crt", "-subj", "/CN=" + cn, "-days", "2");
  return readFileSync(join(pasta, nome + ".crt"));
}

/**
 * `nome`.key / `nome`.crt signed by the authority `ac` (made by `autoridade` in the same folder)
 * for common name `cn`, valid `dias`; `cn` 127.0.0.1 is a server's and names the address too.
 * Answers { key, cert }.
 */
export function certificado(pasta, nome, ac, cn, dias = 2) {
  openssl(pasta, "req", ...EC, "-keyout", nome + ".key", "-out", nome + ".csr", "-subj", "/CN=" + cn);
  const extensoes = [];
  if (cn === "127.0.0.1") {
    writeFileSync(join(pasta, nome + ".ext"), "subjectAltName=IP:127.0.0.1\n");
    extensoes.push("-extfile", nome + ".ext");
  }
  openssl(pasta, "x509", "-req", "-in", nome + ".csr", "-CA", ac + ".crt", "-CAkey", ac + ".key", "-CAcreateserial", "-out", nome + ".crt", "-days", String(dias), ...extensoes);
  return { key: readFileSync(join(pasta, nome + ".key")), cert: readFileSync(join(pasta, nome + ".crt")) };
}
