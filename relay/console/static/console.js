// The technician's console: plain script over the relay's technician API.
// Everything the relay renders is already escaped HTML; what this script
// adds from replies goes in as text (textContent), never as markup.
'use strict';

(function () {
  const csrf = () => document.querySelector('meta[name="csrf-token"]')?.content || '';

  // Times come as milliseconds since the epoch (UTC) and are shown in the
  // technician's own time zone.
  function two(n) { return String(n).padStart(2, '0'); }
  function localTime(ms) {
    const d = new Date(ms);
    return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}. ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  }
  function span(ms) {
    const minutes = Math.max(0, Math.floor(ms / 60000));
    if (minutes < 1) return 'manje od minute';
    const h = Math.floor(minutes / 60);
    const m = minutes % 60;
    return h > 0 ? `${h} h ${m} min` : `${m} min`;
  }
  function showTimes(root) {
    const now = Date.now();
    root.querySelectorAll('time[data-show]').forEach((el) => {
      const ms = Date.parse(el.getAttribute('datetime'));
      if (Number.isNaN(ms)) return;
      if (!el.title) el.title = localTime(ms);
      if (el.dataset.show === 'age') el.textContent = span(now - ms);
      else if (el.dataset.show === 'left') el.textContent = ms > now ? span(ms - now) : 'isteklo';
      else el.textContent = localTime(ms);
    });
  }

  // A reply of 401 means the technician's sign-in idled out: the dialog
  // signs in again over the API and the call is made once more, so nothing
  // typed is lost.
  let reloginWaiters = [];
  function askRelogin() {
    return new Promise((resolve) => {
      reloginWaiters.push(resolve);
      const box = document.getElementById('relogin');
      if (!box || !box.hidden) return;
      box.hidden = false;
      document.getElementById('relogin-name').focus();
    });
  }
  function setupRelogin() {
    const form = document.getElementById('relogin-form');
    if (!form) return;
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const error = form.querySelector('.form-error');
      error.textContent = '';
      const reply = await send('POST', '/api/tech/v1/sign-in', {
        login: form.elements.login.value, password: form.elements.password.value,
        ...(form.elements.totp.value.trim() ? { totp: form.elements.totp.value.trim() } : {}),
      }, false);
      if (!reply.ok) {
        error.textContent = reply.message || 'Prijava nije uspjela.';
        return;
      }
      if (reply.body && reply.body.csrf_token) document.querySelector('meta[name="csrf-token"]').content = reply.body.csrf_token;
      form.reset();
      document.getElementById('relogin').hidden = true;
      const waiters = reloginWaiters;
      reloginWaiters = [];
      waiters.forEach((w) => w());
    });
  }

  // One API call: JSON in and out, the CSRF header on every change. The
  // result: {ok, status, body, message, field}.
  async function send(method, path, body, retry = true) {
    const headers = { 'Accept': 'application/json' };
    if (method !== 'GET') headers['X-CSRF-Token'] = csrf();
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    let response;
    try {
      response = await fetch(path, {
        method, headers, body: body === undefined ? undefined : JSON.stringify(body),
        credentials: 'same-origin', redirect: 'manual',
      });
    } catch (e) {
      return { ok: false, status: 0, message: 'Relay nije dostupan.' };
    }
    if (response.status === 401 && retry && document.getElementById('relogin')) {
      await askRelogin();
      return send(method, path, body, false);
    }
    let parsed = null;
    const text = await response.text();
    try { parsed = text ? JSON.parse(text) : null; } catch (e) { parsed = null; }
    const result = { ok: response.ok, status: response.status, body: parsed };
    if (!response.ok) {
      result.message = (parsed && (parsed.message || parsed.error)) || text || `Greška ${response.status}`;
      result.field = parsed && parsed.field;
    }
    return result;
  }

  // Parts of the page marked data-refresh are fetched again from the same
  // address every few seconds and replaced, unless the technician is inside
  // one (focus or an open dialog) at that moment.
  let refreshing = null;
  let refreshAgain = false;
  function refresh() {
    // A refresh asked for while one runs (after a change) runs again once
    // that one ends, so it shows the change.
    if (refreshing) { refreshAgain = true; return refreshing; }
    refreshing = (async () => {
      do {
        refreshAgain = false;
        await refreshOnce();
      } while (refreshAgain);
      refreshing = null;
    })();
    return refreshing;
  }
  async function refreshOnce() {
    let response;
    try {
      response = await fetch(location.href, { credentials: 'same-origin', redirect: 'manual', headers: { 'Accept': 'text/html' } });
    } catch (e) {
      return;
    }
    if (response.status === 401 || response.type === 'opaqueredirect') {
      await askRelogin();
      return;
    }
    if (!response.ok) return;
    const doc = new DOMParser().parseFromString(await response.text(), 'text/html');
    document.querySelectorAll('[data-refresh]').forEach((old) => {
      const fresh = doc.getElementById(old.id);
      const focused = document.activeElement;
      const typing = old.contains(focused) && /^(INPUT|SELECT|TEXTAREA)$/.test(focused.tagName);
      if (!fresh || typing || old.querySelector('dialog[open]')) return;
      if (fresh.innerHTML === old.innerHTML) return;
      const node = document.adoptNode(fresh);
      old.replaceWith(node);
      setup(node);
      // Focus stays where it was: on the same element of the new part, or
      // on the part itself when that element is gone.
      if (old.contains(focused)) {
        const same = focused.id && document.getElementById(focused.id);
        if (same) same.focus();
        else { node.tabIndex = -1; node.focus(); }
      }
    });
  }

  function clearErrors(form) {
    form.querySelectorAll('.field-error, .form-error').forEach((el) => { el.textContent = ''; });
    form.querySelectorAll('[aria-invalid]').forEach((el) => el.removeAttribute('aria-invalid'));
  }

  // The value of one input by its data-kind.
  function valueOf(input) {
    const kind = input.dataset.kind || 'text';
    if (input.type === 'checkbox') return input.checked;
    const raw = input.value.trim();
    if (kind === 'number') return raw === '' ? undefined : Number(raw);
    if (kind === 'ports') {
      if (raw === '') return undefined;
      return raw.split(/[\s,]+/).filter(Boolean).map((p) => (/^\d+$/.test(p) ? Number(p) : p));
    }
    return input.value;
  }

  // A form's fields as the JSON body: names with a dot go into an object
  // ("parameters.port" into parameters.port); fields left empty are left out.
  function formBody(form) {
    const body = {};
    form.querySelectorAll('input, select, textarea').forEach((input) => {
      if (!input.name || input.matches(':disabled') || input.type === 'submit') return;
      const value = valueOf(input);
      if (value === undefined || (value === '' && input.dataset.optional !== undefined)) return;
      const parts = input.name.split('.');
      let into = body;
      for (let i = 0; i < parts.length - 1; i++) into = into[parts[i]] = into[parts[i]] || {};
      into[parts[parts.length - 1]] = value;
    });
    return body;
  }

  function fillPath(template, body) {
    return template.replace(/\{(\w+)\}/g, (m, name) => encodeURIComponent(body[name] ?? ''));
  }

  function showError(form, reply) {
    // The API names the field it refuses ("parameters.delay_seconds").
    const field = reply.field;
    const target = field && form.querySelector(`[data-error-for="${CSS.escape(field)}"]`);
    if (target) {
      target.textContent = reply.message;
      const input = form.querySelector(`[data-field="${CSS.escape(field)}"]`);
      if (input) { input.setAttribute('aria-invalid', 'true'); input.focus(); }
      return;
    }
    const general = form.querySelector('.form-error');
    if (general) general.textContent = reply.message;
  }

  // A form with data-api sends its fields to that path; data-next names the
  // page to open afterwards, else the page's live parts are refreshed.
  function setupForm(form) {
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      clearErrors(form);
      const body = formBody(form);
      const submit = form.querySelector('button[type="submit"]');
      if (submit) submit.disabled = true;
      try {
        const reply = await send(form.dataset.method || 'POST', fillPath(form.dataset.api, body), body);
        if (!reply.ok) { showError(form, reply); return; }
        const dialog = form.closest('dialog');
        if (dialog) dialog.close();
        if (form.dataset.next) { location.assign(fillPath(form.dataset.next, { ...body, ...(reply.body || {}) })); return; }
        if (form.dataset.reset !== undefined) form.reset();
        const done = form.querySelector('.form-done');
        if (done) done.textContent = form.dataset.done || 'Spremljeno.';
        await refresh();
        // A repair or action waits for its confirmation: its dialog opens.
        const task = reply.body || {};
        if (task.state === 'awaiting_confirmation' && task.task_id) {
          const dialog = document.getElementById(`confirm-${task.task_id}`);
          if (dialog && !dialog.open) dialog.showModal();
        }
      } finally {
        if (submit) submit.disabled = false;
      }
    });
  }

  // A release upload: the chosen files, each as base64, in one call; the
  // relay checks them as `orvik-relay release import` does.
  function readBase64(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ''));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(file);
    });
  }
  function setupUpload(form) {
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      clearErrors(form);
      const input = form.querySelector('input[type="file"]');
      const files = {};
      for (const file of input.files) files[file.name] = await readBase64(file);
      const submit = form.querySelector('button[type="submit"]');
      submit.disabled = true;
      try {
        const reply = await send('POST', form.dataset.upload, { files });
        if (!reply.ok) { showError(form, reply); return; }
        form.reset();
        form.querySelector('.form-done').textContent = `${form.dataset.done} ${reply.body.version}`;
        await refresh();
      } finally {
        submit.disabled = false;
      }
    });
  }

  // Buttons with data-action make one call (cancel, withdraw, confirm):
  // data-action is the path, data-body optional JSON.
  function setupAction(button) {
    button.addEventListener('click', async () => {
      const holder = button.closest('[data-error-holder]') || button.parentElement;
      const error = holder.querySelector('.form-error');
      if (error) error.textContent = '';
      button.disabled = true;
      const reply = await send('POST', button.dataset.action, button.dataset.body ? JSON.parse(button.dataset.body) : {});
      button.disabled = false;
      if (!reply.ok) { if (error) error.textContent = reply.message; return; }
      const dialog = button.closest('dialog');
      if (dialog) dialog.close();
      await refresh();
    });
  }

  // The queue form shows the parameters of the chosen type only; the others
  // are disabled so that they are not sent.
  function setupTypeChoice(select) {
    const form = select.form;
    const show = () => {
      form.querySelectorAll('fieldset[data-type]').forEach((set) => {
        const on = set.dataset.type === select.value;
        set.hidden = !on;
        set.disabled = !on;
      });
      const option = select.selectedOptions[0];
      const hint = form.querySelector('[data-type-hint]');
      if (hint && option) hint.textContent = option.dataset.hint || '';
    };
    select.addEventListener('change', show);
    show();
  }

  // The confirmation of a repair or action: the dialog the relay rendered.
  function setupDialogOpener(button) {
    button.addEventListener('click', () => {
      const dialog = document.getElementById(button.dataset.openDialog);
      if (dialog) dialog.showModal();
    });
  }

  // The report: sections fold (details), the search marks each hit and opens
  // the sections that hold one.
  function setupReportSearch(input) {
    const report = document.getElementById('report');
    const count = document.getElementById('report-search-count');
    const originals = new Map();
    report.querySelectorAll('summary, pre').forEach((el) => originals.set(el, el.innerHTML));
    input.addEventListener('input', () => {
      const needle = input.value;
      let hits = 0;
      originals.forEach((html, pre) => {
        pre.innerHTML = html;
        if (!needle) return;
        const walker = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
        const nodes = [];
        while (walker.nextNode()) nodes.push(walker.currentNode);
        const lower = needle.toLocaleLowerCase();
        nodes.forEach((node) => {
          const text = node.nodeValue;
          const low = text.toLocaleLowerCase();
          let at = low.indexOf(lower);
          if (at < 0) return;
          const frag = document.createDocumentFragment();
          let from = 0;
          while (at >= 0) {
            frag.append(document.createTextNode(text.slice(from, at)));
            const mark = document.createElement('mark');
            mark.className = 'hit';
            mark.textContent = text.slice(at, at + needle.length);
            frag.append(mark);
            hits++;
            from = at + needle.length;
            at = low.indexOf(lower, from);
          }
          frag.append(document.createTextNode(text.slice(from)));
          node.replaceWith(frag);
        });
        const details = pre.closest('details');
        if (details && pre.querySelector('mark.hit')) details.open = true;
      });
      count.textContent = needle ? (hits === 1 ? '1 pogodak' : `${hits} pogodaka`) : '';
      const first = report.querySelector('mark.hit');
      if (first) first.scrollIntoView({ block: 'center' });
    });
  }

  function setup(root) {
    showTimes(root);
    root.querySelectorAll('form[data-api]').forEach(setupForm);
    root.querySelectorAll('form[data-upload]').forEach(setupUpload);
    root.querySelectorAll('button[data-action]').forEach(setupAction);
    root.querySelectorAll('select[data-type-choice]').forEach(setupTypeChoice);
    root.querySelectorAll('[data-open-dialog]').forEach(setupDialogOpener);
    root.querySelectorAll('[data-close-dialog]').forEach((button) => {
      button.addEventListener('click', () => button.closest('dialog').close());
    });
    root.querySelectorAll('[data-report-search]').forEach(setupReportSearch);
    root.querySelectorAll('button[data-fold]').forEach((button) => {
      button.addEventListener('click', () => {
        document.querySelectorAll('#report details').forEach((d) => { d.open = button.dataset.fold === 'open'; });
      });
    });
  }

  document.addEventListener('DOMContentLoaded', () => {
    setupRelogin();
    setup(document);
    const every = Number(document.body.dataset.refreshMs || 0);
    if (every > 0) setInterval(refresh, every);
    setInterval(() => showTimes(document), 15000);
  });
})();
