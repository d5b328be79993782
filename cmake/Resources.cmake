# The editor's images, drawn by resources/RenderArtwork.cpp and embedded into the plug-in.
set(HARLUNE_IMAGES
    "${PROJECT_SOURCE_DIR}/resources/HarluneLogo.png"
    "${PROJECT_SOURCE_DIR}/resources/quenlowlogo.png"
    "${PROJECT_SOURCE_DIR}/resources/BlueGreyTexture.png"
    "${PROJECT_SOURCE_DIR}/resources/CharcoalTexture.jpg")
# The sans-serif family the windows draw with where the platform's own has no semi-bold style
# (Inter, SIL Open Font License: resources/Inter-LICENSE.txt). The files are kept in the repository
# so that every platform's build embeds the same faces.
set(HARLUNE_FONTS
    "${PROJECT_SOURCE_DIR}/resources/Inter-Regular.otf"
    "${PROJECT_SOURCE_DIR}/resources/Inter-SemiBold.otf"
    "${PROJECT_SOURCE_DIR}/resources/Inter-Bold.otf")
juce_add_binary_data(HarluneResources HEADER_NAME BinaryData.h NAMESPACE BinaryData
    SOURCES ${HARLUNE_IMAGES} ${HARLUNE_FONTS})
# JUCE regenerates the embedded data only when its list of files changes; a changed image re-runs
# the configure step, which rewrites that list.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HARLUNE_IMAGES} ${HARLUNE_FONTS})
set_target_properties(HarluneResources PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Regenerates the images: build/harlune_artwork resources
add_executable(harlune_artwork EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/resources/RenderArtwork.cpp")
target_link_libraries(harlune_artwork PRIVATE harlune_core harlune_warnings)
