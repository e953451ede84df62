/** Reloads the whole page (the only way out of the error card). */
export function reloadPage(): void {
  window.location.reload();
}

/** What the support report can learn only from the page: how it paints, its engine and its GPU. */
export interface SupportPageFacts {
  paintingMode: string;
  webEngine: string;
  gpuRenderer: string;
}

export function supportPageFacts(doc: Document = document, nav: Navigator = navigator): SupportPageFacts {
  let gpuRenderer = 'unknown';
  try {
    const gl = doc.createElement('canvas').getContext('webgl');
    const info = gl?.getExtension('WEBGL_debug_renderer_info');
    if (gl && info) gpuRenderer = String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL) || 'unknown');
  } catch {
    // No WebGL: the renderer stays unknown.
  }
  return {
    paintingMode: doc.documentElement.dataset.painting || 'unknown',
    webEngine: nav.userAgent || 'unknown',
    gpuRenderer,
  };
}

/** The host marks the page when WebKit paints it in software (no GPU): every frame is then paid for in CPU. */
export function paintedInSoftware(doc: Document = document): boolean {
  return doc.documentElement.dataset.painting === 'software';
}
