# The check of the compiled-in service origin. Passwords and the sign-in
# cookie travel to it, so it must be https, or plain http only to this
# machine's loopback interface (`make serve`, tests).
#
# Also runs on its own, for the tests:
#   cmake -DORIGIN=https://service.example -P service_origin.cmake
function(tessary_check_service_origin origin)
  string(TOLOWER "${origin}" lower)
  if(NOT lower MATCHES "^(https?)://([^/?#@ ]+)$")
    message(FATAL_ERROR "TESSARY_SERVICE_ORIGIN must be an origin such as https://service.example "
                        "(scheme and host, optional port, no path or trailing /): ${origin}")
  endif()
  if(CMAKE_MATCH_1 STREQUAL "http")
    set(authority "${CMAKE_MATCH_2}")
    if(NOT authority MATCHES "^(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?$")
      message(FATAL_ERROR "TESSARY_SERVICE_ORIGIN ${origin} is plain http to another machine: passwords and "
                          "sign-in cookies would cross the network unencrypted. Use https://, or http:// "
                          "only with 127.0.0.1, localhost or [::1].")
    endif()
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tessary_check_service_origin("${ORIGIN}")
endif()
