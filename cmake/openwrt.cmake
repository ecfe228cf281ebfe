# Finds the OpenWrt libraries (libubox, libubus, libuci, libblobmsg_json) and
# decides whether the production backend is built. The searches honour
# CMAKE_PREFIX_PATH and, for a sysroot, CMAKE_FIND_ROOT_PATH / CMAKE_SYSROOT.
set(PORTELECT_USE_OPENWRT OFF)
if(NOT PORTELECT_PLATFORM MATCHES "^(auto|host|openwrt)$")
  message(FATAL_ERROR "PORTELECT_PLATFORM must be auto, host or openwrt (got '${PORTELECT_PLATFORM}')")
endif()
if(NOT PORTELECT_PLATFORM STREQUAL "host")
  find_path(OPENWRT_UBOX_INCLUDE libubox/uloop.h)
  find_path(OPENWRT_UBUS_INCLUDE libubus.h)
  find_path(OPENWRT_UCI_INCLUDE uci.h)
  find_library(OPENWRT_UBOX_LIB ubox)
  find_library(OPENWRT_UBUS_LIB ubus)
  find_library(OPENWRT_UCI_LIB uci)
  find_library(OPENWRT_BLOBMSG_JSON_LIB blobmsg_json)
  set(_openwrt_missing "")
  foreach(_item
      "libubox/uloop.h:OPENWRT_UBOX_INCLUDE" "libubus.h:OPENWRT_UBUS_INCLUDE"
      "uci.h:OPENWRT_UCI_INCLUDE" "libubox:OPENWRT_UBOX_LIB" "libubus:OPENWRT_UBUS_LIB"
      "libuci:OPENWRT_UCI_LIB" "libblobmsg_json:OPENWRT_BLOBMSG_JSON_LIB")
    string(REPLACE ":" ";" _pair "${_item}")
    list(GET _pair 0 _what)
    list(GET _pair 1 _var)
    if(NOT ${_var})
      list(APPEND _openwrt_missing "${_what}")
    endif()
  endforeach()
  if(NOT _openwrt_missing)
    set(PORTELECT_USE_OPENWRT ON)
  elseif(PORTELECT_PLATFORM STREQUAL "openwrt")
    string(REPLACE ";" ", " _openwrt_missing "${_openwrt_missing}")
    message(FATAL_ERROR "PORTELECT_PLATFORM=openwrt: not found: ${_openwrt_missing}. "
      "Install libubox, libubus, libuci and libblobmsg_json with their headers and point "
      "CMAKE_PREFIX_PATH (or CMAKE_FIND_ROOT_PATH for a sysroot) at them.")
  else()
    message(STATUS "OpenWrt libraries not found; building the host backend")
  endif()
endif()
if(PORTELECT_USE_OPENWRT)
  add_subdirectory(platform/openwrt)
endif()
