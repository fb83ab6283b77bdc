# fdi_bracket(<out> <value>): `value` as a CMake bracket argument whose level
# does not occur in it, so that generated CMake code reads it back unchanged.
function(fdi_bracket out value)
  set(eq "=")
  while(value MATCHES "]${eq}]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${value}]${eq}]" PARENT_SCOPE)
endfunction()
