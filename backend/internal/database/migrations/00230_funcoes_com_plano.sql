-- +tivra Up

-- A SQL-language function that writes is parsed and planned again on every call. The set
-- marks for the cloud run in a trigger of nearly every statement of the counter, and the
-- product list's version in one for every product changed: their bodies keep their plans in
-- PL/pgSQL functions instead. Same records, same rules.
-- +tivra StatementBegin
CREATE OR REPLACE FUNCTION nuvem_marcar_varios(p_tipo TEXT, p_chaves UUID[]) RETURNS VOID
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO nuvem_pendencias AS p (tipo, chave, versao)
    SELECT p_tipo, k.chave, (EXTRACT(EPOCH FROM clock_timestamp()) * 1000000)::BIGINT
      FROM (SELECT DISTINCT c AS chave FROM unnest(p_chaves) AS c WHERE c IS NOT NULL) k
     ORDER BY k.chave
    ON CONFLICT (tipo, chave) DO UPDATE
       SET versao      = GREATEST(p.versao + 1, EXCLUDED.versao),
           marcado_em  = NOW(),
           tentativas  = 0,
           ultimo_erro = NULL;
END;
$$;
-- +tivra StatementEnd

-- +tivra StatementBegin
CREATE OR REPLACE FUNCTION product_list_nova_versao(empresa UUID) RETURNS VOID
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO product_list_versions (company_id, versao)
    VALUES (empresa, nextval('product_list_versao_seq'))
    ON CONFLICT (company_id) DO UPDATE SET versao = EXCLUDED.versao;
END;
$$;
-- +tivra StatementEnd

-- +tivra Down

-- +tivra StatementBegin
CREATE OR REPLACE FUNCTION nuvem_marcar_varios(p_tipo TEXT, p_chaves UUID[]) RETURNS VOID
LANGUAGE sql AS $$
    INSERT INTO nuvem_pendencias AS p (tipo, chave, versao)
    SELECT p_tipo, k.chave, (EXTRACT(EPOCH FROM clock_timestamp()) * 1000000)::BIGINT
      FROM (SELECT DISTINCT c AS chave FROM unnest(p_chaves) AS c WHERE c IS NOT NULL) k
     ORDER BY k.chave
    ON CONFLICT (tipo, chave) DO UPDATE
       SET versao      = GREATEST(p.versao + 1, EXCLUDED.versao),
           marcado_em  = NOW(),
           tentativas  = 0,
           ultimo_erro = NULL;
$$;
-- +tivra StatementEnd

-- +tivra StatementBegin
CREATE OR REPLACE FUNCTION product_list_nova_versao(empresa UUID) RETURNS VOID
LANGUAGE sql AS $$
    INSERT INTO product_list_versions (company_id, versao)
    VALUES (empresa, nextval('product_list_versao_seq'))
    ON CONFLICT (company_id) DO UPDATE SET versao = EXCLUDED.versao
$$;
-- +tivra StatementEnd
