# The test support over the public interface, as libraries built against LINK: vaultry (the
# shared library) or vaultry_internal (the archive). On Windows the two take different
# declarations of the exported class, so a binary linking the archive needs its own copy.

# NAME: the store model and the member catalogue. They need only the public header, no
# GoogleTest, so the fuzz build links them too.
function(vaultry_store_model_library NAME LINK)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  add_library(${NAME} STATIC ${dir}/model/Records.cpp ${dir}/model/Snapshot.cpp
    ${dir}/model/StoreRules.cpp ${dir}/model/StoreModel.cpp ${dir}/model/StoreSnapshot.cpp
    ${dir}/catalogue/MemberCatalogue.cpp ${dir}/catalogue/MemberTraits.cpp
    ${dir}/catalogue/TextForms.cpp ${dir}/catalogue/CatalogueBaseline.cpp)
  target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${NAME} PUBLIC ${LINK} PRIVATE vaultry_warnings)
endfunction()

# NAME, and NAME_model beneath it: the GoogleTest side besides, for the test binaries: the two
# configuration sets as data, the model's checks, the catalogue read into the model, and the
# workload of every write. GTEST_SUPPORT is the framework's support library.
function(vaultry_store_test_support_library NAME LINK GTEST_SUPPORT)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  vaultry_store_model_library(${NAME}_model ${LINK})
  add_library(${NAME} STATIC ${dir}/catalogue/ConfigVariants.cpp ${dir}/model/StoreModelChecks.cpp
    ${dir}/catalogue/MemberCatalogueModel.cpp ${dir}/catalogue/EveryWriteWorkload.cpp)
  target_link_libraries(${NAME} PUBLIC ${NAME}_model ${GTEST_SUPPORT} PRIVATE vaultry_warnings)
  target_precompile_headers(${NAME} REUSE_FROM ${GTEST_SUPPORT})
endfunction()
