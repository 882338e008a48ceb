#!/bin/sh
# TivraSetup: installs or updates Tivra from the archive appended to this file. Runs as root
# (pkexec or sudo). The progress window runs as the person who asked, on their display; it
# and this program talk through small files in a private conversation folder.
set -u
VERSAO='@VERSAO@'
raiz=/opt/tivra
papel=
servidor=
porta=
display=${DISPLAY:-}
xauthority=${XAUTHORITY:-}
wayland=${WAYLAND_DISPLAY:-}
runtime=${XDG_RUNTIME_DIR:-}
while [ $# -gt 0 ]; do
  case $1 in
    --raiz) raiz=$2; shift ;;
    --papel) papel=$2; shift ;;
    --servidor) servidor=$2; shift ;;
    --porta) porta=$2; shift ;;
    --display) display=$2; shift ;;
    --xauthority) xauthority=$2; shift ;;
    --wayland-display) wayland=$2; shift ;;
    --xdg-runtime-dir) runtime=$2; shift ;;
    *) echo "ERRO: opção desconhecida: $1" >&2; exit 2 ;;
  esac
  shift
done
case $papel in ''|servidor|terminal) ;; *) echo "ERRO: --papel deve ser servidor ou terminal" >&2; exit 2 ;; esac
[ -n "$servidor" ] && [ -z "$papel" ] && papel=terminal
[ "$(id -u)" = 0 ] || { echo "ERRO: o instalador precisa rodar como administrador (pkexec ou sudo)" >&2; exit 1; }
case $raiz in /*) ;; *) echo "ERRO: --raiz deve ser um caminho absoluto" >&2; exit 2 ;; esac

# Who asked: pkexec and sudo both say; nobody means no window (console only).
uid=${PKEXEC_UID:-${SUDO_UID:-}}
case $uid in ''|*[!0-9]*) uid= ;; esac
[ "$uid" = 0 ] && uid=
usuario=
[ -n "$uid" ] && usuario=$(getent passwd "$uid" | cut -d: -f1)

modo=instalar
de=
if [ -x "$raiz/tivra" ]; then
  modo=atualizar
  de=$("$raiz/tivra" versao 2>/dev/null | sed -n 's/^Tivra \([^ ]*\).*/\1/p')
fi

conversa=$(mktemp -d /tmp/tivra-instalacao.XXXXXX) || exit 1
trabalho=$(mktemp -d /tmp/tivra-setup.XXXXXX) || exit 1
trap 'rm -rf "$trabalho"' EXIT
# The window (as the user) writes the answers here; this program only renames into it.
[ -n "$usuario" ] && chown "$uid" "$conversa"

etapa() {
  t=$(mktemp "$conversa/.progresso.XXXXXX") || return 1
  printf '%s\n' "$1" >"$t" && chmod 0644 "$t" && mv -f "$t" "$conversa/progresso.txt"
  echo "etapa: $1"
}
falhar() {
  etapa "erro:$1"
  echo "ERRO: $2" >&2
  exit 1
}
# An answer file: a regular file (never a link), first line only.
resposta() {
  f=$conversa/$1
  [ -f "$f" ] && [ ! -L "$f" ] || return 1
  head -n 1 "$f" | tr -d '\r' | sed 's/^[[:space:]]*//; s/[[:space:]]*$//'
}

etapa iniciando
janela=
abrir_janela() {
  [ -n "$usuario" ] && [ -n "$display$wayland" ] || return 0
  [ -x "$1" ] || return 0
  runuser -u "$usuario" -- env DISPLAY="$display" XAUTHORITY="$xauthority" WAYLAND_DISPLAY="$wayland" \
    XDG_RUNTIME_DIR="$runtime" "$1" instalacao -modo "$modo" -pasta "$conversa" -de "$de" -app "$raiz/tivra" \
    >/dev/null 2>&1 &
  janela=$!
}

# The archive comes first: the window of a first installation is the new program itself.
linha=$(awk '/^__TIVRA_ARQUIVO__$/ { print NR + 1; exit }' "$0")
tail -n +"$linha" "$0" | tar -xzf - -C "$trabalho" || falhar copiar "o arquivo do instalador está corrompido"
if [ "$modo" = atualizar ]; then
  etapa fechando
  # Only the asking user's windows: other users' sessions are theirs to close. Before the
  # progress window opens, since it is a `tivra` too.
  [ -n "$uid" ] && pkill -u "$uid" -x tivra 2>/dev/null
  abrir_janela "$raiz/tivra"
else
  abrir_janela "$trabalho/tivra"
fi

if [ "$modo" = instalar ] && [ -z "$papel" ]; then
  if [ -z "$janela" ]; then
    papel=servidor
  else
    etapa escolhendo
    while :; do
      p=$(resposta papel.txt) && [ -n "$p" ] && break
      kill -0 "$janela" 2>/dev/null || { p=cancelar; break; }
      sleep 0.3
    done
    case $p in
      servidor|terminal) papel=$p; servidor=$(resposta servidor.txt || true) ;;
      *) echo "instalação cancelada"; rm -rf "$conversa"; exit 1 ;;
    esac
  fi
fi
[ "$papel" = terminal ] && [ -z "$servidor" ] && falhar preparar "informe o endereço do servidor para um terminal"

if [ "$modo" = atualizar ]; then
  etapa parando
  "$raiz/tivra" parar || falhar parar "tivra parar falhou"
fi

etapa copiando
mkdir -p "$raiz" && chmod 0755 "$raiz" || falhar copiar "não foi possível criar $raiz"
for item in "$trabalho"/*; do
  nome=$(basename "$item")
  rm -rf "$raiz/.$nome.novo"
  cp -a "$item" "$raiz/.$nome.novo" && rm -rf "$raiz/$nome.antigo" &&
    { [ ! -e "$raiz/$nome" ] || mv -f "$raiz/$nome" "$raiz/$nome.antigo"; } &&
    mv -f "$raiz/.$nome.novo" "$raiz/$nome" || falhar copiar "não foi possível copiar $nome"
  rm -rf "$raiz/$nome.antigo"
done

etapa preparando
set -- -papel "${papel:-servidor}" -nsis
[ -n "$servidor" ] && set -- "$@" -servidor "$servidor"
[ -n "$porta" ] && set -- "$@" -porta "$porta"
"$raiz/tivra" preparar "$@" || falhar preparar "tivra preparar falhou"

etapa finalizando
if [ -d /usr/share/applications ] && [ "$raiz" = /opt/tivra ]; then
  cat >/usr/share/applications/tivra.desktop <<FIM
[Desktop Entry]
Type=Application
Name=Tivra
Exec=$raiz/tivra
Terminal=false
Categories=Office;
FIM
fi
etapa pronto
exit 0
__TIVRA_ARQUIVO__
