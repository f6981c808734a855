# Values that a maker of the product chooses. The code has them from "server/build_settings.h".

set(FACTORY_RPC_USER "admin" CACHE STRING "User name of the application interface until one is set")
set(FACTORY_RPC_PASSWORD "change-me" CACHE STRING "Password of the application interface until one is set")
set(DEVICE_P12_PASSWORD "Tn4vKq8ZrW2cYb6LmH0sPj5XdG9fRa3UeQ7yNw1oVk2MiC8gBt6SzJh0Lp"
    CACHE STRING "Password of the factory's device certificate")
set(CPU_PART_NUMBER "90000200" CACHE STRING "Software part number of the second-generation CPU card")

configure_file(server/build_settings.h.in generated/server/build_settings.h @ONLY)
