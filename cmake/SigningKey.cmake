# The public key of the image signature check is constant data of the build,
# read from a key file: lines "exponent HEX" and "modulus HEX" (most
# significant digit first; '#' starts a comment line; other lines, such as a
# test key's private exponent, are ignored).
#
# vx_add_signing_key(TARGET KEYFILE) makes an object library TARGET that
# defines DriverManagement::ImageSigning1::SigningKey from KEYFILE. The key is
# kept out of vxcore, which the program and the test programs share: each of
# them links exactly one key library, the program the product key and the
# test programs the test key. An object library's objects go straight into
# the linking program, so the key resolves wherever vxcore needs it.

# Hexadecimal number -> 128 bytes, least significant first, as C initialisers.
function(vx_key_number_bytes keyfile name hex result)
  string(LENGTH "${hex}" digits)
  if(digits GREATER 256)
    message(FATAL_ERROR "${keyfile}: ${name} has more than 1024 bits")
  endif()
  math(EXPR padding "256 - ${digits}")
  string(REPEAT "0" ${padding} zeros)
  string(TOLOWER "${zeros}${hex}" hex)
  set(bytes "")
  foreach(i RANGE 127 0 -1)
    math(EXPR at "${i} * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    string(APPEND bytes "0x${byte},")
    math(EXPR column "(127 - ${i}) % 16")
    if(column EQUAL 15)
      string(APPEND bytes "\n    ")
    else()
      string(APPEND bytes " ")
    endif()
  endforeach()
  string(STRIP "${bytes}" bytes)
  set(${result} "${bytes}" PARENT_SCOPE)
endfunction()

function(vx_add_signing_key target keyfile)
  if(NOT EXISTS "${keyfile}")
    message(FATAL_ERROR "Signing key file ${keyfile} does not exist")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${keyfile}")
  file(STRINGS "${keyfile}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(exponent|modulus)[ \t]+([0-9A-Fa-f]+)[ \t]*$")
      if(DEFINED key_${CMAKE_MATCH_1})
        message(FATAL_ERROR "${keyfile}: ${CMAKE_MATCH_1} given twice")
      endif()
      set(key_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  foreach(name exponent modulus)
    if(NOT DEFINED key_${name})
      message(FATAL_ERROR "${keyfile}: no ${name} line")
    endif()
    string(REGEX REPLACE "^0+" "" key_${name} "${key_${name}}")
    if(key_${name} STREQUAL "")
      message(FATAL_ERROR "${keyfile}: ${name} is zero")
    endif()
  endforeach()
  # A 1024-bit modulus: 256 digits, the first at least 8.
  string(LENGTH "${key_modulus}" digits)
  string(SUBSTRING "${key_modulus}" 0 1 first)
  if(NOT digits EQUAL 256 OR NOT first MATCHES "[89a-fA-F]")
    message(FATAL_ERROR "${keyfile}: the modulus is not a 1024-bit number")
  endif()

  vx_key_number_bytes("${keyfile}" exponent "${key_exponent}" VX_KEY_EXPONENT)
  vx_key_number_bytes("${keyfile}" modulus "${key_modulus}" VX_KEY_MODULUS)
  set(VX_KEY_FILE "${keyfile}")
  set(source "${VX_GENERATED}/${target}.cpp")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/SigningKey.cpp.in" "${source}" @ONLY)
  add_library(${target} OBJECT "${source}")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${VX_WARNINGS})
endfunction()
