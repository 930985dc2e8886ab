# The support link ends the service description and shows in the
# information box. Its default is a placeholder for development builds:
#
#   vx_check_support_link(LINK PLACEHOLDER VENDOR_RELEASE)
#
# fails the configure where a vendor's build (VENDOR_RELEASE true) keeps the
# placeholder or an example.com address, warns about them in every other
# build, and refuses a link that cannot stand in a wide string literal.
function(vx_check_support_link link placeholder vendor_release)
  if(link STREQUAL placeholder OR link MATCHES "example\\.com")
    if(vendor_release)
      message(FATAL_ERROR "VXCLEAN01_VENDOR_RELEASE: set VXCLEAN01_SUPPORT_LINK to the vendor's support page; "
                          "\"${link}\" is the placeholder of development builds")
    endif()
    message(WARNING "VXCLEAN01_SUPPORT_LINK is the placeholder \"${link}\": this build shows it in the service "
                    "description and the information box and is not one to ship (a vendor's build: "
                    "-DVXCLEAN01_VENDOR_RELEASE=ON -DVXCLEAN01_SUPPORT_LINK=https://...)")
  endif()
  # It goes into a wide string literal of BuildSettings.h.
  if(link MATCHES "[\"\\]")
    message(FATAL_ERROR "VXCLEAN01_SUPPORT_LINK holds a quote or a backslash: \"${link}\"")
  endif()
endfunction()

# As a script, for the test of the rule: cmake -DLINK=... -DVENDOR=ON|OFF -P SupportLink.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vx_check_support_link("${LINK}" "https://drivers.example.com/cv-valdrin" "${VENDOR}")
endif()
