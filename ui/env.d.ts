// Injected at build time from the launcher's build configuration.
declare const __TARNHOLD_DEFAULT_BACKEND_URL__: string;
declare const __TARNHOLD_DEFAULT_GAME_SERVER__: string;

// Images imported by the code resolve to their address in the built front end.
declare module '*.png' {
  const url: string;
  export default url;
}
