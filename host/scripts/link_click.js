// Host page script of the URL opener: a primary click on a link meant for a
// new window (target "_blank", or Ctrl or Shift held), that nothing else has
// handled, opens the address with the user's default program instead of the
// web view. Only http, https, mailto and tel addresses go this way.
;(() => {
  if (window.top !== window) return
  const handlers = window.webkit && window.webkit.messageHandlers
  if (!handlers || !handlers.vorla) return
  const SCHEMES = ['http:', 'https:', 'mailto:', 'tel:']
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return
    const link = event.composedPath().find((node) => node && node.nodeType === 1 && node.localName === 'a')
    if (!link || !link.href) return
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return
    let url
    try {
      url = new URL(link.href, document.baseURI)
    } catch {
      return
    }
    if (!SCHEMES.includes(url.protocol)) return
    event.preventDefault()
    handlers.vorla.postMessage({ cmd: 'opener.open_url', args: { url: url.href } }).catch(() => {})
  })
})()
