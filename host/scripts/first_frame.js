// Host page script: tells the host when the page's first frame with content
// is on the web view, so that the window is mapped with the board in it
// rather than empty. The first contentful paint marks the frame that holds
// the mounted page (an empty document paints nothing contentful); two
// animation frames later that frame has reached the host.
;(() => {
  if (window.top !== window) return
  const handlers = window.webkit && window.webkit.messageHandlers
  if (!handlers || !handlers.vorlaHost) return
  let told = false
  const tell = () => {
    if (told) return
    told = true
    requestAnimationFrame(() =>
      requestAnimationFrame(() => handlers.vorlaHost.postMessage({ kind: 'first-frame' }).catch(() => {})),
    )
  }
  const types = (window.PerformanceObserver && PerformanceObserver.supportedEntryTypes) || []
  if (!types.includes('paint')) {
    window.addEventListener('load', tell, { once: true })
    return
  }
  const observer = new PerformanceObserver((list) => {
    if (list.getEntriesByName('first-contentful-paint').length === 0) return
    observer.disconnect()
    tell()
  })
  observer.observe({ type: 'paint', buffered: true })
})()
