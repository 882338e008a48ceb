# Build step of the NCM table: strips the markup tags of the official texts (<i>, <sup>,
# <sub>) before the index is made from the JSON.
#   cmake -DENTRADA=ncm.json -DSAIDA=limpo.json -P tabela_ncm.cmake
file(READ ${ENTRADA} conteudo)
string(REGEX REPLACE "</?(i|sup|sub)>" "" conteudo "${conteudo}")
file(WRITE ${SAIDA} "${conteudo}")
