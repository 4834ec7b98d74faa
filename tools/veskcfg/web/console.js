// The Vesk console's page: the group tree, a group's parameters, search, history and live
// updates, over the JSON API under /api/v1/. Every name and value is put on the page as text
// (textContent), never as markup, whatever its bytes.
'use strict';

(() => {
  const api = '/api/v1/';
  const ROOT = bytesOfText('/vesk/');
  const FOLD_CHARS = 300; // longer values are folded until asked for
  const PAGE_PARAMS = 500;

  const state = {
    session: null,
    current: null, // bytes of the group shown
    rows: new Map(), // key of a parameter path -> its row
    nodes: new Map(), // key of a group path -> tree node
    events: null,
    lastParam: null, // bytes of the last parameter name listed, for "more"
    reloadTimer: 0,
  };

  const $ = (id) => document.getElementById(id);

  // Bytes -------------------------------------------------------------------------------------

  function bytesOfText(text) { return new TextEncoder().encode(text); }

  // The bytes of a value as the API carries it: a string, or {"base64": ...}.
  function bytesOf(wire) {
    if (typeof wire === 'string') return bytesOfText(wire);
    if (wire && typeof wire.base64 === 'string') {
      const binary = atob(wire.base64);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      return bytes;
    }
    return new Uint8Array(0);
  }

  // Bytes in the API's form: a string when they are UTF-8, else {"base64": ...}.
  function wireOf(bytes) {
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch (e) {
      let binary = '';
      for (const b of bytes) binary += String.fromCharCode(b);
      return { base64: btoa(binary) };
    }
  }

  function join(...parts) {
    const size = parts.reduce((n, p) => n + p.length, 0);
    const out = new Uint8Array(size);
    let at = 0;
    for (const p of parts) { out.set(p, at); at += p.length; }
    return out;
  }

  // A key for maps, and the form of a query parameter: every byte percent-encoded but the
  // unreserved ones.
  function keyOf(bytes) {
    let text = '';
    for (const b of bytes) {
      const c = String.fromCharCode(b);
      text += /[A-Za-z0-9\-._~\/]/.test(c) ? c : '%' + b.toString(16).toUpperCase().padStart(2, '0');
    }
    return text;
  }

  function groupOf(pathBytes) {
    let slash = pathBytes.length - 1;
    while (slash >= 0 && pathBytes[slash] !== 0x2f) slash--;
    return pathBytes.slice(0, slash + 1);
  }

  function lastName(groupBytes) {
    let end = groupBytes.length - 1;
    let start = end - 1;
    while (start >= 0 && groupBytes[start] !== 0x2f) start--;
    return groupBytes.slice(start + 1, end);
  }

  function startsWith(bytes, prefix) {
    if (prefix.length > bytes.length) return false;
    for (let i = 0; i < prefix.length; i++) if (bytes[i] !== prefix[i]) return false;
    return true;
  }

  function sameBytes(a, b) { return a.length === b.length && startsWith(a, b); }

  const ESCAPES = { 0x09: '\\t', 0x0a: '\\n', 0x0d: '\\r', 0x00: '\\0' };

  // Bytes as pieces of text: [{text, escaped}]. Valid UTF-8 shows as it is; control characters
  // and bytes that are not UTF-8 show as escapes (\n, \x1b, \xff), marked so that they can be
  // told from the same characters typed in a value.
  function pieces(bytes) {
    const out = [];
    const push = (text, escaped) => {
      const last = out[out.length - 1];
      if (last && last.escaped === escaped) last.text += text; else out.push({ text, escaped });
    };
    const hex = (b) => '\\x' + b.toString(16).padStart(2, '0');
    let i = 0;
    while (i < bytes.length) {
      const b = bytes[i];
      let length = b < 0x80 ? 1 : b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
      if (length > 1) {
        if (i + length > bytes.length) length = 0;
        else {
          for (let k = 1; k < length; k++) if ((bytes[i + k] & 0xc0) !== 0x80) length = 0;
          if (length === 3 && ((b === 0xe0 && bytes[i + 1] < 0xa0) || (b === 0xed && bytes[i + 1] >= 0xa0))) length = 0;
          if (length === 4 && ((b === 0xf0 && bytes[i + 1] < 0x90) || (b === 0xf4 && bytes[i + 1] >= 0x90))) length = 0;
        }
      }
      if (length === 0) { push(hex(b), true); i++; continue; }
      if (length === 1) {
        if (b < 0x20 || b === 0x7f) push(ESCAPES[b] || hex(b), true); else push(String.fromCharCode(b), false);
        i++;
        continue;
      }
      const text = new TextDecoder().decode(bytes.slice(i, i + length));
      const code = text.codePointAt(0);
      // Invisible format and separator characters show as escapes, so that nothing hides.
      if ((code >= 0x80 && code < 0xa0) || code === 0x2028 || code === 0x2029 || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) || code === 0x200b || code === 0xfeff) {
        push('\\u{' + code.toString(16) + '}', true);
      } else {
        push(text, false);
      }
      i += length;
    }
    return out;
  }

  function plainText(bytes) { return pieces(bytes).map((p) => p.text).join(''); }

  // Fills element with the bytes as text, folded when long.
  function showBytes(element, bytes, fold = true) {
    element.replaceChildren();
    const all = pieces(bytes);
    let budget = fold ? FOLD_CHARS : Infinity;
    let folded = false;
    for (const piece of all) {
      if (budget <= 0) { folded = true; break; }
      let text = piece.text;
      if (text.length > budget) { text = text.slice(0, budget); folded = true; }
      budget -= text.length;
      if (piece.escaped) {
        const span = document.createElement('span');
        span.className = 'esc';
        span.textContent = text;
        element.append(span);
      } else {
        element.append(document.createTextNode(text));
      }
      if (folded) break;
    }
    if (folded) {
      const more = document.createElement('button');
      more.type = 'button';
      more.className = 'link fold';
      more.textContent = '… (' + bytes.length + ' bytes) show all';
      more.addEventListener('click', () => showBytes(element, bytes, false));
      element.append(more);
    }
  }

  function textElement(tag, bytes, className) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    showBytes(element, bytes);
    return element;
  }

  // The API ------------------------------------------------------------------------------------

  class ApiError extends Error {
    constructor(status, body) {
      super(body && body.error ? body.error.text : 'the console did not answer (' + status + ')');
      this.status = status;
      this.body = body;
    }
  }

  async function call(method, path, body) {
    const headers = {};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (method !== 'GET' && state.session && state.session.csrf) headers['X-CSRF-Token'] = state.session.csrf;
    let response;
    try {
      response = await fetch(api + path, {
        method, headers, body: body === undefined ? undefined : JSON.stringify(body),
        credentials: 'same-origin',
      });
    } catch (e) {
      throw new ApiError(0, { error: { text: 'the console cannot be reached' } });
    }
    let answer = null;
    try { answer = await response.json(); } catch (e) { answer = null; }
    if (response.status === 401 && path !== 'login') showLogin();
    if (!response.ok) throw new ApiError(response.status, answer);
    return answer;
  }

  function say(text, info = false) {
    $('message-text').textContent = text;
    $('message').className = info ? 'info' : '';
    $('message').hidden = false;
  }

  function failed(error) { say(error.message || String(error)); }

  // Signing in ---------------------------------------------------------------------------------

  function showLogin() {
    if (state.events) { state.events.close(); state.events = null; }
    setLive(false);
    $('console').hidden = true;
    $('logout').hidden = true;
    $('user').textContent = '';
    $('login').hidden = false;
    $('token').focus();
  }

  async function signIn(event) {
    event.preventDefault();
    $('login-error').textContent = '';
    try {
      state.session = await call('POST', 'login', { token: $('token').value });
      $('token').value = '';
      start();
    } catch (error) {
      $('login-error').textContent = error.message;
    }
  }

  async function signOut() {
    try { await call('POST', 'logout', {}); } catch (e) { /* signed out all the same */ }
    state.session = null;
    showLogin();
  }

  // The tree -----------------------------------------------------------------------------------

  function namesOf(listing, plain, binary) {
    const names = [];
    for (const name of Object.keys(listing[plain] || {})) names.push({ name: bytesOfText(name), value: listing[plain][name] });
    for (const name of Object.keys(listing[binary] || {})) names.push({ name: bytesOf({ base64: name }), value: listing[binary][name] });
    // In the store's order: by bytes.
    names.sort((a, b) => {
      const n = Math.min(a.name.length, b.name.length);
      for (let i = 0; i < n; i++) if (a.name[i] !== b.name[i]) return a.name[i] - b.name[i];
      return a.name.length - b.name.length;
    });
    return names;
  }

  function makeNode(pathBytes) {
    const li = document.createElement('li');
    li.setAttribute('role', 'treeitem');
    li.setAttribute('aria-expanded', 'false');
    const row = document.createElement('div');
    row.className = 'node';
    const toggle = document.createElement('button');
    toggle.type = 'button';
    toggle.className = 'toggle';
    toggle.textContent = '▸';
    toggle.setAttribute('aria-label', 'Expand');
    const label = document.createElement('button');
    label.type = 'button';
    label.className = 'group-name';
    showBytes(label, sameBytes(pathBytes, ROOT) ? bytesOfText('/vesk/') : lastName(pathBytes));
    const children = document.createElement('ul');
    children.setAttribute('role', 'group');
    children.hidden = true;
    row.append(toggle, label);
    li.append(row, children);
    const node = { path: pathBytes, li, toggle, label, children, expanded: false };
    toggle.addEventListener('click', () => (node.expanded ? collapse(node) : expand(node).catch(failed)));
    label.addEventListener('click', () => select(pathBytes).catch(failed));
    state.nodes.set(keyOf(pathBytes), node);
    return node;
  }

  async function expand(node) {
    const listing = await call('GET', 'group?path=' + keyOf(node.path) + '&limit=1');
    fillChildren(node, namesOf(listing, 'groups', 'binaryGroups').map((g) => g.name));
    node.expanded = true;
    node.toggle.textContent = '▾';
    node.toggle.setAttribute('aria-label', 'Collapse');
    node.li.setAttribute('aria-expanded', 'true');
    node.children.hidden = false;
  }

  function collapse(node) {
    node.expanded = false;
    node.toggle.textContent = '▸';
    node.toggle.setAttribute('aria-label', 'Expand');
    node.li.setAttribute('aria-expanded', 'false');
    node.children.hidden = true;
  }

  function forget(node) {
    for (const key of [...state.nodes.keys()]) {
      if (startsWith(state.nodes.get(key).path, node.path) && state.nodes.get(key) !== node) state.nodes.delete(key);
    }
  }

  function fillChildren(node, names) {
    forget(node);
    node.children.replaceChildren();
    for (const name of names) {
      const child = makeNode(join(node.path, name, bytesOfText('/')));
      node.children.append(child.li);
    }
    if (names.length === 0) node.toggle.textContent = '·';
    markSelected();
  }

  function markSelected() {
    for (const node of state.nodes.values()) {
      node.label.classList.toggle('selected', state.current !== null && sameBytes(node.path, state.current));
    }
  }

  // Reloads the children of every expanded group, keeping what is expanded.
  async function reloadTree() {
    const expanded = [...state.nodes.values()].filter((n) => n.expanded).map((n) => n.path);
    expanded.sort((a, b) => a.length - b.length);
    for (const path of expanded) {
      const node = state.nodes.get(keyOf(path));
      if (!node) continue;
      try { await expand(node); } catch (error) {
        if (error.status === 404) node.li.remove(); else throw error;
      }
    }
  }

  // A group's parameters ----------------------------------------------------------------------

  async function select(groupBytes) {
    const listing = await call('GET', 'group?path=' + keyOf(groupBytes) + '&limit=' + PAGE_PARAMS);
    state.current = groupBytes;
    state.rows.clear();
    $('params-body').replaceChildren();
    showBytes($('group-title'), groupBytes, false);
    $('remove-group').hidden = !state.session.writable || sameBytes(groupBytes, ROOT);
    $('add-form').hidden = !state.session.writable;
    $('changeset').hidden = true;
    addRows(listing);
    markSelected();
    loadHistory().catch(() => {});
  }

  function addRows(listing) {
    const params = namesOf(listing, 'params', 'binaryParams');
    for (const param of params) putRow(param.name, bytesOf(param.value), false);
    state.lastParam = params.length ? params[params.length - 1].name : state.lastParam;
    $('more-params').hidden = !listing.more;
    $('params-empty').hidden = state.rows.size > 0;
  }

  async function moreParams() {
    const listing = await call('GET', 'group?path=' + keyOf(state.current) + '&limit=' + PAGE_PARAMS + '&after=' + keyOf(state.lastParam));
    addRows(listing);
  }

  // Puts the row of parameter name (of the current group) with value, in the store's order.
  function putRow(name, value, flash) {
    const path = join(state.current, name);
    const key = keyOf(path);
    let row = state.rows.get(key);
    if (!row) {
      row = document.createElement('tr');
      row.dataset.path = key;
      const nameCell = textElement('td', name, 'name');
      const valueCell = document.createElement('td');
      valueCell.className = 'value';
      const actions = document.createElement('td');
      row.append(nameCell, valueCell, actions);
      if (state.session.writable) {
        const edit = button('Edit', () => startEdit(row));
        const remove = button('Remove', () => removeParam(row).catch(failed));
        remove.className = 'danger';
        actions.append(edit, document.createTextNode(' '), remove);
      }
      row.nameBytes = name;
      row.pathBytes = path;
      let before = null;
      for (const other of $('params-body').children) {
        if (compareBytes(other.nameBytes, name) > 0) { before = other; break; }
      }
      $('params-body').insertBefore(row, before);
      state.rows.set(key, row);
      $('params-empty').hidden = true;
    }
    row.valueBytes = value;
    if (!row.editing) showBytes(row.children[1], value);
    if (flash) {
      row.classList.remove('flash');
      void row.offsetWidth;
      row.classList.add('flash');
    }
  }

  function compareBytes(a, b) {
    const n = Math.min(a.length, b.length);
    for (let i = 0; i < n; i++) if (a[i] !== b[i]) return a[i] - b[i];
    return a.length - b.length;
  }

  function button(text, action) {
    const element = document.createElement('button');
    element.type = 'button';
    element.textContent = text;
    element.addEventListener('click', action);
    return element;
  }

  function startEdit(row) {
    if (row.editing) return;
    row.editing = true;
    const cell = row.children[1];
    const shown = row.valueBytes;
    cell.replaceChildren();
    const box = document.createElement('textarea');
    box.value = new TextDecoder().decode(shown);
    box.setAttribute('aria-label', 'New value');
    const isText = wireOf(shown) === box.value && pieces(shown).every((p) => !p.escaped || /^(\\n|\\t)+$/.test(p.text));
    const note = document.createElement('p');
    note.className = 'muted';
    if (!isText) note.textContent = 'This value holds bytes that are not plain text; saving writes the text as typed.';
    const save = button('Save', () => saveEdit(row, box.value, shown).catch(failed));
    const cancel = button('Cancel', () => endEdit(row));
    cell.append(box, note, save, document.createTextNode(' '), cancel);
    box.focus();
  }

  function endEdit(row) {
    row.editing = false;
    showBytes(row.children[1], row.valueBytes);
  }

  async function saveEdit(row, text, shown) {
    const body = { path: wireOf(row.pathBytes), value: text };
    if (state.session.conditionalWrites) body.ifValue = wireOf(shown);
    try {
      await call('PUT', 'param', body);
    } catch (error) {
      if (error.status === 409) say('Someone changed this parameter since it was shown; nothing was written. Its value now is shown.');
      else throw error;
      await refreshParam(row);
      endEdit(row);
      return;
    }
    row.valueBytes = bytesOfText(text);
    endEdit(row);
    loadHistory().catch(() => {});
  }

  async function refreshParam(row) {
    try {
      const answer = await call('GET', 'param?path=' + keyOf(row.pathBytes));
      row.valueBytes = bytesOf(answer.value);
    } catch (error) {
      if (error.status === 404) dropRow(row.pathBytes);
    }
  }

  function dropRow(pathBytes) {
    const key = keyOf(pathBytes);
    const row = state.rows.get(key);
    if (row) { row.remove(); state.rows.delete(key); }
    $('params-empty').hidden = state.rows.size > 0;
  }

  async function removeParam(row) {
    await call('DELETE', 'param?path=' + keyOf(row.pathBytes));
    dropRow(row.pathBytes);
    loadHistory().catch(() => {});
  }

  async function addParam(event) {
    event.preventDefault();
    const name = $('add-name').value;
    if (name.includes('/')) { say('A parameter\'s name holds no "/"; add it to the group instead.'); return; }
    const path = join(state.current, bytesOfText(name));
    const body = { path: wireOf(path), value: $('add-value').value };
    if (state.session.conditionalWrites) body.ifAbsent = true;
    try {
      await call('PUT', 'param', body);
    } catch (error) {
      if (error.status === 409) { say('A parameter of that name exists already; edit it instead.'); return; }
      throw error;
    }
    putRow(bytesOfText(name), bytesOfText($('add-value').value), true);
    $('add-name').value = '';
    $('add-value').value = '';
    loadHistory().catch(() => {});
  }

  async function removeGroup() {
    const shown = plainText(state.current);
    if (!window.confirm('Remove the group ' + shown + ' with every group and parameter below it?')) return;
    await call('DELETE', 'group?path=' + keyOf(state.current));
    const parent = groupOf(state.current.slice(0, -1));
    await reloadTree();
    await select(parent.length >= ROOT.length ? parent : ROOT);
  }

  // Search -------------------------------------------------------------------------------------

  async function search(event) {
    event.preventDefault();
    const text = $('search').value;
    if (!text) { $('results').hidden = true; return; }
    const answer = await call('GET', 'search?q=' + keyOf(bytesOfText(text)) + '&limit=100');
    const list = $('results-list');
    list.replaceChildren();
    for (const match of answer.matches) {
      const path = bytesOf(match.path);
      const item = document.createElement('li');
      item.append(textElement('span', path, 'result-path'), textElement('span', bytesOf(match.value), 'result-value'));
      item.addEventListener('click', () => select(groupOf(path)).catch(failed));
      list.append(item);
    }
    $('results-title').textContent = answer.matches.length + (answer.matches.length === 1 ? ' match' : ' matches') + (answer.complete ? '' : ' (more not shown)');
    $('results').hidden = false;
  }

  // History ------------------------------------------------------------------------------------

  function valueElement(wire) {
    if (wire === null) {
      const span = document.createElement('span');
      span.className = 'absent';
      span.textContent = '(none)';
      return span;
    }
    if (wire && wire.sha256) {
      const span = document.createElement('span');
      span.className = 'absent';
      span.textContent = '(' + wire.length + ' bytes, sha256 ' + wire.sha256.slice(0, 12) + '…)';
      return span;
    }
    return textElement('span', bytesOf(wire), 'value');
  }

  function who(author) {
    const user = plainText(bytesOf(author.user)) || 'uid ' + author.uid;
    const acting = plainText(bytesOf(author.actingFor));
    return (acting ? acting + ' (as ' + user + ')' : user) + ' on ' + plainText(bytesOf(author.host)) + ' with ' + plainText(bytesOf(author.program));
  }

  function changeLine(change) {
    const item = document.createElement('li');
    const kind = change.kind === 'rm' ? 'removed group' : change.kind === 'unset' ? 'removed' : 'set';
    item.append(document.createTextNode(kind + ' '), textElement('span', bytesOf(change.path)), document.createTextNode(': '));
    if (change.kind !== 'rm') {
      const arrow = document.createElement('span');
      arrow.className = 'arrow';
      arrow.textContent = '→';
      item.append(valueElement(change.before), arrow, valueElement(change.after));
    }
    return item;
  }

  async function loadHistory() {
    const box = $('history');
    if (!state.current) return;
    const group = state.current;
    let answer;
    try {
      answer = await call('GET', 'history?group=' + keyOf(group) + '&limit=50');
    } catch (error) {
      box.replaceChildren();
      const p = document.createElement('p');
      p.className = 'muted';
      p.textContent = 'No history: ' + error.message;
      box.append(p);
      return;
    }
    if (!sameBytes(group, state.current)) return;
    box.replaceChildren();
    if (answer.changeSets.length === 0) {
      const p = document.createElement('p');
      p.className = 'muted';
      p.textContent = 'No recorded change in this group.';
      box.append(p);
    }
    for (const set of answer.changeSets) {
      const item = document.createElement('div');
      item.className = 'changeset-item';
      item.dataset.position = set.position;
      const meta = document.createElement('div');
      meta.className = 'meta';
      const when = document.createElement('span');
      when.textContent = new Date(set.timeMs).toLocaleString();
      const by = document.createElement('span');
      by.textContent = who(set.author);
      const position = document.createElement('span');
      position.textContent = '#' + set.position;
      meta.append(position, when, by, button('Diff', () => showChangeSet(set.position).catch(failed)));
      if (state.session.writable) meta.append(button('Undo', () => undo(set.position).catch(failed)));
      const list = document.createElement('ul');
      for (const change of set.changes.slice(0, 20)) list.append(changeLine(change));
      if (set.changes.length > 20) {
        const rest = document.createElement('li');
        rest.className = 'muted';
        rest.textContent = '… and ' + (set.changes.length - 20) + ' more';
        list.append(rest);
      }
      item.append(meta, list);
      box.append(item);
    }
  }

  async function showChangeSet(position) {
    const answer = await call('GET', 'changes?position=' + position);
    const set = answer.changeSet;
    $('changeset-title').textContent = 'Change set #' + set.position + ', ' + new Date(set.timeMs).toLocaleString() + ', by ' + who(set.author);
    const body = $('changeset-body');
    body.replaceChildren();
    for (const change of set.changes) {
      const row = document.createElement('tr');
      const kind = document.createElement('td');
      kind.textContent = change.kind;
      const before = document.createElement('td');
      const after = document.createElement('td');
      if (change.kind !== 'rm') { before.append(valueElement(change.before)); after.append(valueElement(change.after)); }
      row.append(kind, textElement('td', bytesOf(change.path), 'value'), before, after);
      body.append(row);
    }
    $('changeset').hidden = false;
  }

  async function undo(position) {
    if (!window.confirm('Undo change set #' + position + ', putting back the values it replaced?')) return;
    try {
      await call('POST', 'undo', { position });
    } catch (error) {
      if (error.status === 409) { say('The store changed since that change set; nothing was undone.'); return; }
      throw error;
    }
    say('Change set #' + position + ' was undone.', true);
    await select(state.current);
  }

  // Live updates -------------------------------------------------------------------------------

  function setLive(live) {
    $('live').textContent = live ? 'live' : 'offline';
    $('live').className = 'badge ' + (live ? 'live' : 'offline');
  }

  function listen() {
    if (state.events) state.events.close();
    const events = new EventSource(api + 'events');
    state.events = events;
    let opened = false;
    events.addEventListener('ready', () => {
      setLive(true);
      // Whatever changed while no stream was open is read again.
      if (opened) resync();
      opened = true;
    });
    events.addEventListener('message', (event) => {
      try { apply(JSON.parse(event.data)); } catch (e) { /* one bad event is skipped */ }
    });
    events.addEventListener('error', () => {
      setLive(false);
      // A stream refused for good (a session that ended, a console gone) is opened again only
      // once the session still holds: otherwise the sign-in form shows.
      if (events.readyState === EventSource.CLOSED) reopen(events);
    });
  }

  // Opens the stream again in 2 s when the session still holds, and tries again while the
  // console cannot be reached.
  function reopen(events) {
    setTimeout(() => {
      if (state.events !== events) return;
      call('GET', 'session').then(() => { if (state.events === events) listen(); }, (error) => {
        if (error.status !== 401) reopen(events);
      });
    }, 2000);
  }

  function resync() {
    clearTimeout(state.reloadTimer);
    state.reloadTimer = setTimeout(() => {
      reloadTree().catch(failed);
      if (state.current) select(state.current).catch(failed);
    }, 200);
  }

  let historyTimer = 0;
  function historySoon() {
    clearTimeout(historyTimer);
    historyTimer = setTimeout(() => loadHistory().catch(() => {}), 300);
  }

  // Makes sure the groups that hold path show in the tree where their parents are expanded.
  function noteGroups(pathBytes) {
    let group = groupOf(pathBytes);
    while (group.length > ROOT.length) {
      const parent = groupOf(group.slice(0, -1));
      const parentNode = state.nodes.get(keyOf(parent));
      if (parentNode && parentNode.expanded && !state.nodes.has(keyOf(group))) {
        expand(parentNode).catch(() => {});
        return;
      }
      group = parent;
    }
  }

  function apply(event) {
    const path = bytesOf(event.path);
    if (event.event === 'resync') { resync(); return; }
    const current = state.current;
    if (event.event === 'set') {
      noteGroups(path);
      if (current && sameBytes(groupOf(path), current)) {
        putRow(path.slice(current.length), bytesOf(event.value), true);
        historySoon();
      } else if (current && startsWith(path, current)) {
        historySoon();
      }
    } else if (event.event === 'unset') {
      if (current && sameBytes(groupOf(path), current)) dropRow(path);
      if (current && startsWith(path, current)) historySoon();
    } else if (event.event === 'rm') {
      const node = state.nodes.get(keyOf(path));
      if (node) { forget(node); state.nodes.delete(keyOf(path)); node.li.remove(); }
      if (current && startsWith(current, path)) {
        say('The group shown was removed.', true);
        select(ROOT).catch(failed);
      } else if (current && startsWith(path, current)) {
        historySoon();
      }
    }
  }

  // Start --------------------------------------------------------------------------------------

  async function start() {
    $('login').hidden = true;
    $('console').hidden = false;
    $('logout').hidden = !state.session.csrf;
    $('user').textContent = plainText(bytesOf(state.session.user));
    showBytes($('store'), bytesOf(state.session.store), true);
    $('mode').textContent = state.session.writable ? 'writable' : 'read-only';
    const tree = $('tree');
    tree.replaceChildren();
    state.nodes.clear();
    const root = makeNode(ROOT);
    tree.append(root.li);
    listen();
    try {
      await expand(root);
      await select(ROOT);
      document.body.dataset.ready = 'true';
    } catch (error) {
      failed(error);
    }
  }

  async function boot() {
    $('login-form').addEventListener('submit', signIn);
    $('logout').addEventListener('click', signOut);
    $('message-close').addEventListener('click', () => { $('message').hidden = true; });
    $('search-form').addEventListener('submit', (event) => search(event).catch(failed));
    $('results-close').addEventListener('click', () => { $('results').hidden = true; });
    $('more-params').addEventListener('click', () => moreParams().catch(failed));
    $('add-form').addEventListener('submit', (event) => addParam(event).catch(failed));
    $('remove-group').addEventListener('click', () => removeGroup().catch(failed));
    $('history-refresh').addEventListener('click', () => loadHistory().catch(failed));
    $('changeset-close').addEventListener('click', () => { $('changeset').hidden = true; });
    try {
      state.session = await call('GET', 'session');
      start();
    } catch (error) {
      if (error.status !== 401) { failed(error); showLogin(); }
    }
  }

  document.addEventListener('DOMContentLoaded', () => { boot(); });
})();
