# vorn_embed_version(target): placeholder until the version record lands.
function(vorn_embed_version target)
endfunction()
