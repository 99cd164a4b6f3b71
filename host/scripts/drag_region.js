// Host page script: the window's drag regions.
//
// Workaround "app-region from style text". Reason: WebKitGTK does not parse `-webkit-app-region` (the property never reaches
// the computed style), so this script reads the declarations from the text
// of the page's style sheets and answers, for a press, whether it landed in a
// `drag` or a `no-drag` region: the nearest element on the way up from the
// press target that declares the property decides. A primary press in a drag
// region asks the host to move the window; a double press toggles maximized.
// Remove when: WebKitGTK honours `-webkit-app-region` itself (the property
// shows up in getComputedStyle and a press in a drag region moves the window).
//
// Beside it sits the drag-region marker: an element carrying the attribute
// `data-vorla-drag-region` reacts to a primary press on itself by sending the
// window commands `window.start_dragging` (single press) and
// `window.internal_toggle_maximize` (double press) through the command
// channel, where the permission set decides. The start-dragging command is not
// granted, so moving always rests on the style-sheet region; a double press is
// toggled by exactly one of the two: the marker when the press is on a
// marked element, the region otherwise.
;(() => {
  if (window.top !== window) return
  const handlers = window.webkit && window.webkit.messageHandlers
  if (!handlers || !handlers.vorla || !handlers.vorlaHost) return

  const MARKER = 'data-vorla-drag-region'
  const DECLARATION = /-webkit-app-region\s*:\s*(no-drag|drag)\b/gi

  let rules = [] // { selector, value, media }, in source order
  let sheetsSeen = '' // the set of sources the rules were read from
  const fetched = new Map() // href -> text (or a pending promise)

  function lastDeclaration(text) {
    let value = null
    for (const match of text.matchAll(DECLARATION)) value = match[1].toLowerCase()
    return value
  }

  function readBlocks(text, media, out) {
    let at = 0
    while (at < text.length) {
      const open = text.indexOf('{', at)
      if (open < 0) return
      let depth = 1
      let end = open + 1
      while (end < text.length && depth > 0) {
        if (text[end] === '{') depth++
        else if (text[end] === '}') depth--
        end++
      }
      // Statements such as `@import …;` may precede the block's selector.
      const prelude = text.slice(at, open).split(';').pop().trim()
      const body = text.slice(open + 1, end - 1)
      if (prelude.startsWith('@')) {
        const condition = /^@media\s+(.*)$/is.exec(prelude)
        if (condition) readBlocks(body, [...media, condition[1].trim()], out)
        else if (/^@(supports|layer|container)\b/i.test(prelude)) readBlocks(body, media, out)
      } else if (prelude) {
        const value = lastDeclaration(body.replace(/\{[\s\S]*\}/g, ''))
        if (value) out.push({ selector: prelude, value, media })
      }
      at = end
    }
  }

  function sourcesOfPage() {
    const sources = []
    for (const node of document.querySelectorAll('style, link[rel~="stylesheet"]')) {
      if (node.tagName === 'STYLE') sources.push({ text: node.textContent || '' })
      else if (node.href) sources.push({ href: node.href })
    }
    return sources
  }

  function refresh() {
    const sources = sourcesOfPage()
    const key = sources.map((s) => s.href || `style:${s.text.length}:${s.text.slice(0, 64)}`).join('\n')
    let pending = false
    const texts = sources.map((source) => {
      if (!source.href) return source.text
      const known = fetched.get(source.href)
      if (typeof known === 'string') return known
      pending = true
      if (!known) {
        fetched.set(
          source.href,
          fetch(source.href)
            .then((response) => (response.ok ? response.text() : ''))
            .catch(() => '')
            .then((text) => {
              fetched.set(source.href, text)
              sheetsSeen = ''
            }),
        )
      }
      return ''
    })
    if (key === sheetsSeen && !pending) return
    const out = []
    for (const text of texts) readBlocks(text.replace(/\/\*[\s\S]*?\*\//g, ''), [], out)
    rules = out
    if (!pending) sheetsSeen = key
  }

  function declaredOn(element) {
    const inline = element.getAttribute && element.getAttribute('style')
    if (inline) {
      const value = lastDeclaration(inline)
      if (value) return value
    }
    for (let i = rules.length - 1; i >= 0; i--) {
      const rule = rules[i]
      if (!rule.media.every((query) => window.matchMedia(query).matches)) continue
      try {
        if (element.matches(rule.selector)) return rule.value
      } catch {
        // A selector this engine does not understand declares nothing here.
      }
    }
    return null
  }

  function regionAt(target) {
    refresh()
    for (let element = target; element && element.nodeType === 1; element = element.parentElement) {
      const value = declaredOn(element)
      if (value) return value
    }
    return 'none'
  }

  function invoke(cmd) {
    handlers.vorla.postMessage({ cmd, args: {} }).catch(() => {})
  }

  window.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 0) return
      const target = event.target
      let toggled = false
      if (target && target.nodeType === 1 && target.hasAttribute(MARKER)) {
        if (event.detail === 2) {
          invoke('window.internal_toggle_maximize')
          toggled = true
        } else if (event.detail === 1) {
          invoke('window.start_dragging')
        }
      }
      if (regionAt(target) !== 'drag') return
      if (event.detail === 2) {
        if (!toggled) handlers.vorlaHost.postMessage({ kind: 'toggle-maximize' })
      } else if (event.detail === 1) {
        handlers.vorlaHost.postMessage({ kind: 'start-drag' })
      }
    },
    true,
  )

  document.addEventListener('DOMContentLoaded', refresh)
  window.addEventListener('load', refresh)
})()
