# Finds the OpenWrt libraries (libubox, libubus, libuci, libblobmsg_json) and
# decides whether the production backend is built.
set(PORTELECT_USE_OPENWRT OFF)
if(NOT PORTELECT_PLATFORM STREQUAL "host")
  find_path(OPENWRT_UBUS_INCLUDE libubus.h)
  find_path(OPENWRT_UCI_INCLUDE uci.h)
  find_path(OPENWRT_UBOX_INCLUDE libubox/uloop.h)
  find_library(OPENWRT_UBOX_LIB ubox)
  find_library(OPENWRT_UBUS_LIB ubus)
  find_library(OPENWRT_UCI_LIB uci)
  find_library(OPENWRT_BLOBMSG_JSON_LIB blobmsg_json)
  if(OPENWRT_UBUS_INCLUDE AND OPENWRT_UCI_INCLUDE AND OPENWRT_UBOX_INCLUDE AND OPENWRT_UBOX_LIB
     AND OPENWRT_UBUS_LIB AND OPENWRT_UCI_LIB AND OPENWRT_BLOBMSG_JSON_LIB
     AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/platform/openwrt/CMakeLists.txt)
    set(PORTELECT_USE_OPENWRT ON)
  elseif(PORTELECT_PLATFORM STREQUAL "openwrt")
    message(FATAL_ERROR "PORTELECT_PLATFORM=openwrt needs libubox, libubus, libuci and "
      "libblobmsg_json with their headers; set CMAKE_PREFIX_PATH to where they are installed")
  endif()
endif()
if(PORTELECT_USE_OPENWRT)
  add_subdirectory(platform/openwrt)
endif()
