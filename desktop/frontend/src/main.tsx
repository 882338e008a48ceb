import { StrictMode, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { createBrowserRouter, RouterProvider } from "react-router";
import "./estilos.css";
import { cacheDeConsultas } from "./api/consultas";
import { prepararInterface } from "./boot";
import { LimiteDeFalha } from "./componentes/LimiteDeFalha";
import { criarRotas } from "./rotas";
import { estadoDoTema } from "./sessao/preferencias";

let desenhou = false;

/** Before anything is drawn a failure would leave a blank window; show it instead. */
function mostrarFalhaInicial(erro: unknown) {
  if (desenhou) return;
  const texto = erro instanceof Error ? `${erro.message}\n${erro.stack ?? ""}` : String(erro);
  const pre = document.createElement("pre");
  pre.textContent = "O aplicativo não conseguiu abrir.\n\n" + texto;
  pre.style.cssText =
    "margin:0;min-height:100vh;box-sizing:border-box;padding:24px;background:#11151e;color:#f87171;" +
    "font:12px/1.5 ui-monospace,monospace;white-space:pre-wrap;word-break:break-word;overflow:auto";
  document.body.replaceChildren(pre);
}

window.addEventListener("error", (e) => mostrarFalhaInicial(e.error ?? e.message));
window.addEventListener("unhandledrejection", (e) => mostrarFalhaInicial(e.reason));

function Aplicativo({ router }: { router: ReturnType<typeof createBrowserRouter> }) {
  useEffect(() => {
    desenhou = true;
  }, []);
  return (
    <LimiteDeFalha>
      <QueryClientProvider client={cacheDeConsultas}>
        <RouterProvider router={router} />
      </QueryClientProvider>
    </LimiteDeFalha>
  );
}

async function iniciar() {
  estadoDoTema.getState();
  await prepararInterface();
  const router = createBrowserRouter(criarRotas());
  createRoot(document.getElementById("raiz")!).render(
    <StrictMode>
      <Aplicativo router={router} />
    </StrictMode>,
  );
}

void iniciar().catch(mostrarFalhaInicial);
