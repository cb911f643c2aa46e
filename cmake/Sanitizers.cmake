# Sanitizer builds: AddressSanitizer with UndefinedBehaviorSanitizer, or
# ThreadSanitizer (the two cannot share a build).
if(VELKORA_SANITIZE AND VELKORA_TSAN)
  message(FATAL_ERROR "VELKORA_SANITIZE and VELKORA_TSAN exclude each other: use one build folder for each")
endif()
if(VELKORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELKORA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
