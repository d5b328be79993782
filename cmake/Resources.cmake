# The editor's images, drawn by resources/RenderArtwork.cpp and embedded into the plug-in.
set(HARLUNE_IMAGES
    "${PROJECT_SOURCE_DIR}/resources/HarluneLogo.png"
    "${PROJECT_SOURCE_DIR}/resources/quenlowlogo.png"
    "${PROJECT_SOURCE_DIR}/resources/BlueGreyTexture.png"
    "${PROJECT_SOURCE_DIR}/resources/CharcoalTexture.jpg")
juce_add_binary_data(HarluneResources HEADER_NAME BinaryData.h NAMESPACE BinaryData SOURCES ${HARLUNE_IMAGES})
# JUCE regenerates the embedded data only when its list of files changes; a changed image re-runs
# the configure step, which rewrites that list.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HARLUNE_IMAGES})
set_target_properties(HarluneResources PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Regenerates the images: build/harlune_artwork resources
add_executable(harlune_artwork EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/resources/RenderArtwork.cpp")
target_link_libraries(harlune_artwork PRIVATE harlune_core harlune_warnings)
