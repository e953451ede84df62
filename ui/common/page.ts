/** Reloads the whole page (the only way out of the error card). */
export function reloadPage(): void {
  window.location.reload();
}

/** The host marks the page when WebKit paints it in software (no GPU): every frame is then paid for in CPU. */
export function paintedInSoftware(doc: Document = document): boolean {
  return doc.documentElement.dataset.painting === 'software';
}
