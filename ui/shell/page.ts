/** Reloads the whole page (the only way out of the error card). */
export function reloadPage(): void {
  window.location.reload();
}
