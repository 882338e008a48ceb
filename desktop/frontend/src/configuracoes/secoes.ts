import type { ComponentType } from "react";
import {
  Building2,
  Cloud,
  CreditCard,
  FileClock,
  Landmark,
  Mail,
  Monitor,
  QrCode,
  ShieldCheck,
  Store,
  UserCog,
  type LucideIcon,
} from "lucide-react";
import { configuracaoDaInterface } from "../configuracao";
import type { Papel } from "../ponte";
import SecaoEmail from "../email/SecaoEmail";
import SecaoAuditoria from "./SecaoAuditoria";
import SecaoBoletos from "./SecaoBoletos";
import SecaoCaixas from "./SecaoCaixas";
import SecaoEmpresa from "./SecaoEmpresa";
import SecaoFiliais from "./SecaoFiliais";
import SecaoMobile from "./SecaoMobile";
import SecaoPerfis from "./SecaoPerfis";
import SecaoPix from "./SecaoPix";
import SecaoSistema from "./SecaoSistema";
import SecaoUsuarios from "./SecaoUsuarios";

export interface SecaoDasConfiguracoes {
  id: string;
  titulo: string;
  descricao: string;
  permissao?: string;
  somenteServidor?: boolean;
  desligada?: boolean;
  icone: LucideIcon;
  /** Present only for sections that exist in this build. */
  componente?: ComponentType;
}

export const SECOES: SecaoDasConfiguracoes[] = [
  {
    id: "empresa",
    titulo: "Empresa",
    descricao: "Razão social, inscrições, regime tributário e endereço.",
    permissao: "companies.read",
    icone: Building2,
    componente: SecaoEmpresa,
  },
  {
    id: "filiais",
    titulo: "Filiais",
    descricao: "As lojas da empresa, cada uma com estoque, caixas e numeração fiscal.",
    permissao: "branches.read",
    icone: Store,
    componente: SecaoFiliais,
  },
  {
    id: "caixas",
    titulo: "Caixas",
    descricao: "Os PDVs de cada filial — onde se abre turno e se vende.",
    permissao: "cash.read",
    icone: CreditCard,
    componente: SecaoCaixas,
  },
  {
    id: "usuarios",
    titulo: "Usuários",
    descricao: "Quem entra no sistema, com quais perfis e em qual filial.",
    permissao: "users.read",
    icone: UserCog,
    componente: SecaoUsuarios,
  },
  {
    id: "perfis",
    titulo: "Perfis e permissões",
    descricao: "O que cada perfil pode fazer. Um usuário soma as permissões de todos os seus perfis.",
    permissao: "roles.read",
    icone: ShieldCheck,
    componente: SecaoPerfis,
  },
  {
    id: "boletos",
    titulo: "Boletos",
    descricao:
      "A conta do Banco Inter que emite os boletos das contas a receber, com baixa automática quando o cliente paga.",
    permissao: "boletos.config",
    somenteServidor: true,
    desligada: !configuracaoDaInterface.recursos.boletos,
    icone: Landmark,
    componente: SecaoBoletos,
  },
  {
    id: "pix",
    titulo: "Pix",
    descricao:
      "A chave Pix da loja no QR Code do caixa: o cliente lê e paga, e o operador confere no app do banco.",
    permissao: "pix.config",
    icone: QrCode,
    componente: SecaoPix,
  },
  {
    id: "email",
    titulo: "E-mail",
    descricao:
      "A conta Gmail da loja, que manda a NF-e ao cliente com o XML e o DANFE assim que a nota é autorizada.",
    permissao: "email.manage",
    icone: Mail,
    componente: SecaoEmail,
  },
  {
    id: "mobile",
    titulo: "Tivra Mobile",
    descricao: "O aplicativo do celular: a ligação deste PDV com a nuvem e quem pode acompanhar a loja por ele.",
    permissao: "mobile.manage",
    somenteServidor: true,
    icone: Cloud,
    componente: SecaoMobile,
  },
  {
    id: "auditoria",
    titulo: "Auditoria",
    descricao: "Quem fez o quê, e quando. Clique numa linha para ver o que mudou.",
    permissao: "audit.read",
    icone: FileClock,
    componente: SecaoAuditoria,
  },
  {
    id: "sistema",
    titulo: "Sistema",
    descricao: "O que é deste computador: servidor, periféricos, backup e diagnóstico.",
    icone: Monitor,
    componente: SecaoSistema,
  },
];

export function secoesVisiveis(
  secoes: SecaoDasConfiguracoes[],
  pode: (codigo: string) => boolean,
  papel: Papel | null,
): SecaoDasConfiguracoes[] {
  return secoes.filter(
    (s) =>
      !s.desligada &&
      s.componente !== undefined &&
      (!s.permissao || pode(s.permissao)) &&
      !(papel === "terminal" && s.somenteServidor),
  );
}

/** The section asked for by `secao` when it is visible, else the first visible one. */
export function secaoInicial(visiveis: SecaoDasConfiguracoes[], pedida: string | null): string | null {
  return visiveis.find((s) => s.id === pedida)?.id ?? visiveis[0]?.id ?? null;
}
