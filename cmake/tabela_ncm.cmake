# Build step of the embedded NCM table: strips the markup tags of the official texts
# (<i>, <sup>, <sub>) and gzips the JSON.
#   cmake -DENTRADA=ncm.json -DSAIDA=ncm.json.gz -P tabela_ncm.cmake
file(READ ${ENTRADA} conteudo)
string(REGEX REPLACE "</?(i|sup|sub)>" "" conteudo "${conteudo}")
get_filename_component(pasta ${SAIDA} DIRECTORY)
get_filename_component(nome ${SAIDA} NAME_WE)
set(limpo ${pasta}/${nome}.json)
file(WRITE ${limpo} "${conteudo}")
# Relative path inside the archive is irrelevant for a raw stream; run from its folder.
file(ARCHIVE_CREATE OUTPUT ${SAIDA} PATHS ${limpo} FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
