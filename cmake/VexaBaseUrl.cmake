# Checks the update server's base URL, VEXA_UPDATE_BASE_URL, and sets
# VEXA_UPDATE_BASE_URL_CLEAN: the URL without trailing slashes. It must be an https URL
# whose path ends in the product's folder, since the launcher appends the manifests'
# names to it. Included by CMakeLists.txt; tests run it alone with
# cmake -DVEXA_UPDATE_BASE_URL=<url> -P VexaBaseUrl.cmake.

set(VEXA_PRODUCT_PATH "/software/updates/zelvorant/vexa-client-electron")
string(REGEX REPLACE "/+$" "" VEXA_UPDATE_BASE_URL_CLEAN "${VEXA_UPDATE_BASE_URL}")
if(NOT VEXA_UPDATE_BASE_URL_CLEAN MATCHES "^https://[^/]+(/.*)?${VEXA_PRODUCT_PATH}$")
    message(FATAL_ERROR "VEXA_UPDATE_BASE_URL must be an https URL ending in "
                        "${VEXA_PRODUCT_PATH} (trailing slashes aside): ${VEXA_UPDATE_BASE_URL}")
endif()
message(STATUS "Update server: ${VEXA_UPDATE_BASE_URL_CLEAN}")
