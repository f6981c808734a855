# Values that a maker of the product chooses. The code has them from "server/build_settings.h".

set(FACTORY_RPC_USER "admin" CACHE STRING "User name of the application interface until one is set")
set(FACTORY_RPC_PASSWORD "change-me" CACHE STRING "Password of the application interface until one is set")
set(DEVICE_P12_PASSWORD "Tn4vKq8ZrW2cYb6LmH0sPj5XdG9fRa3UeQ7yNw1oVk2MiC8gBt6SzJh0Lp"
    CACHE STRING "Password of the factory's device certificate")
set(CPU_PART_NUMBER "90000200" CACHE STRING "Software part number of the second-generation CPU card")
set(MODEL_WORD "C4" CACHE STRING "Model designation of the product, at most 4 characters")
set(LIGHT_MODEL_WORD "C4L" CACHE STRING "Model designation of its light variant (CPU card kinds 2 and 3)")
set(SMALL_MODEL_WORD "C2" CACHE STRING "Model designation of its smaller sibling (CPU card kind 4)")

configure_file(server/build_settings.h.in generated/server/build_settings.h @ONLY)
