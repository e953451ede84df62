// Injected at build time from the launcher's build configuration.
declare const __TARNHOLD_DEFAULT_BACKEND_URL__: string;
declare const __TARNHOLD_DEFAULT_GAME_SERVER__: string;
