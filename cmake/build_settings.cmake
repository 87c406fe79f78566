# Build settings compiled into build_settings.h. Secrets are never build settings.
set(QV_EDITION "simple" CACHE STRING "Product edition: simple or full")
set(QV_DISPLAY_NAME "Tavrin" CACHE STRING "Display name; blank means the edition's product name")
set(QV_API_BASE_URL "https://127.0.0.1:8443/api" CACHE STRING "REST API base URL")
set(QV_LIVEKIT_SERVER "wss://127.0.0.1:7880" CACHE STRING "Live-media server address")
set(QV_OBJECT_STORAGE_DOMAIN "storage.local" CACHE STRING "Object-storage host suffix")
set(QV_MQTT_CLIENT_ID_PREFIX "qv-station-" CACHE STRING "MQTT client identifier prefix")
set(QV_MQTT_WILL_TOPIC_PREFIX "client/" CACHE STRING "MQTT last-will topic prefix; the topic is the prefix, the client id and \"/status\"")
set(QV_ENGINE_LIBRARY_NAME "quorvin_engine" CACHE STRING "File name (without prefix/suffix) of the engine library")
set(QV_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Application version")
set(QV_APP_BUILD_NUMBER "1" CACHE STRING "Application build number")
set(QV_RELEASE_MANIFEST_PUBLIC_KEYS_JSON "" CACHE STRING "Release manifest public keys: JSON object of key id to PEM")
set(QV_RELEASE_MANIFEST_PUBLIC_KEYS_B64 "" CACHE STRING "The same key set as standard Base64, used when the JSON setting is blank")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)

# The Windows runner's version resource (compiled by scripts/win32_check from this build folder):
# "version+build" as text, and the four numbers major, minor, patch, build.
if(NOT QV_APP_BUILD_NUMBER MATCHES "^[0-9]+$")
    message(FATAL_ERROR "QV_APP_BUILD_NUMBER must be a number: ${QV_APP_BUILD_NUMBER}")
endif()
if(NOT QV_APP_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "QV_APP_VERSION must start with major.minor.patch: ${QV_APP_VERSION}")
endif()
# The version's numbers are the match just made.
set(QV_RUNNER_VERSION_NUMBERS "${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, ${QV_APP_BUILD_NUMBER}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/runner_version.h.in ${CMAKE_BINARY_DIR}/generated/runner_version.h @ONLY)
