import { Navigate, type RouteObject } from "react-router";
import { LimiteDeFalha } from "./componentes/LimiteDeFalha";
import { TelaDeEspera } from "./componentes/Logo";
import { ErroDeRota, Layout } from "./layout/Layout";
import { AreaProtegida, GuardaDeRota, Inicio, MolduraDaTela, telaSobDemanda } from "./layout/guardas";
import { ENTRADAS_DO_MENU, entradasDisponiveis, type EntradaDoMenu } from "./layout/menu";
import "./telas";
import { Suspense } from "react";

const TelaDeLogin = telaSobDemanda(() => import("./login/TelaDeLogin"));

/** Routes of the screens that exist in this build; any other path leads to "/". */
export function criarRotas(entradas: EntradaDoMenu[] = ENTRADAS_DO_MENU): RouteObject[] {
  const disponiveis = entradasDisponiveis(entradas);
  const painel = disponiveis.find((e) => e.caminho === "/");
  const Painel = painel?.tela ? telaSobDemanda(painel.tela) : undefined;
  const telas: RouteObject[] = disponiveis
    .filter((e) => e.caminho !== "/")
    .map((e) => {
      const Tela = telaSobDemanda(e.tela!);
      return {
        path: e.caminho,
        errorElement: <ErroDeRota />,
        element: (
          <MolduraDaTela>
            <GuardaDeRota permissao={e.permissao}>
              <Tela />
            </GuardaDeRota>
          </MolduraDaTela>
        ),
      };
    });
  return [
    {
      path: "/login",
      element: (
        <LimiteDeFalha>
          <Suspense fallback={<TelaDeEspera />}>
            <TelaDeLogin />
          </Suspense>
        </LimiteDeFalha>
      ),
    },
    {
      element: <AreaProtegida />,
      children: [
        {
          element: <Layout />,
          children: [
            {
              index: true,
              errorElement: <ErroDeRota />,
              element: (
                <MolduraDaTela>
                  <Inicio entradas={entradas} Painel={Painel} />
                </MolduraDaTela>
              ),
            },
            ...telas,
            { path: "*", element: <Navigate to="/" replace /> },
          ],
        },
      ],
    },
  ];
}
