/*
 * Holds the whole upload page as one constant document and hands it out by view. Its script first
 * fetches the project list, then swaps the list card for the upload card once a project is tapped,
 * and posts the picked photos as one multipart form. Three script variables carry the state: the
 * access token read from the page's own address, the chosen project, and the photos picked per
 * document kind. The server fills nothing into the markup, so whatever varies between requests has
 * to come through the address or the JSON replies.
 */
#include "lan_server/upload_page.hpp"

namespace qjv {

namespace {

// Raw literal: escapes such as the \n in the result text reach the browser as written, and only
// the closing delimiter with PAGE ends it. In the script, esc() must replace & first, or the & of
// a fresh &lt; would be escaped again; it covers quotes because names go into data attributes.
// Error texts thrown in loadProjects() need a full-width comma: its catch shows only messages
// containing one and replaces others, such as the browser's own, with the general text. Each
// data-kind value must be a key of picked, since the zones look up their photos by it.
constexpr std::string_view kPage = R"PAGE(<!doctype html>
<html lang="zh-TW">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="robots" content="noindex, nofollow">
<title>文卡速錄 · 區網上傳</title>
<style>
  :root { --accent: #0f766e; --accent-pressed: #0d655e; --border: #e6e5e0; }
  * { box-sizing: border-box; }
  body { margin: 0; background: #fafaf9; color: #1c1917;
    font-family: -apple-system, BlinkMacSystemFont, "PingFang TC", "Noto Sans TC", "Segoe UI", sans-serif; }
  header { position: sticky; top: 0; z-index: 1; background: var(--accent); color: #fff;
    padding: calc(14px + env(safe-area-inset-top)) calc(16px + env(safe-area-inset-right)) 14px calc(16px + env(safe-area-inset-left)); }
  header h1 { margin: 0; font-size: 18px; }
  header p { margin: 4px 0 0; font-size: 13px; opacity: .9; }
  main { max-width: 560px; margin: 0 auto;
    padding: 16px calc(16px + env(safe-area-inset-right)) calc(24px + env(safe-area-inset-bottom)) calc(16px + env(safe-area-inset-left)); }
  .card { background: #fff; border: 1px solid var(--border); border-radius: 14px; padding: 16px; margin-bottom: 16px; }
  .card h2 { margin: 0 0 12px; font-size: 15px; }
  .hidden { display: none; }
  #msg:empty { display: none; }
  #msg { border-radius: 10px; padding: 12px; margin-bottom: 16px; font-size: 14px; white-space: pre-line; }
  #msg.ok { background: #ecfdf3; color: #027a48; }
  #msg.err { background: #fef2f2; color: #b42318; }
  .project { display: block; width: 100%; text-align: left; padding: 14px; margin-bottom: 8px; font-size: 16px;
    background: #fff; border: 1px solid var(--border); border-radius: 10px; color: inherit; }
  .project small { display: block; color: #78716c; font-size: 12px; margin-top: 2px; }
  .note { color: #78716c; font-size: 14px; }
  .top { display: flex; justify-content: space-between; align-items: center; gap: 8px; margin-bottom: 12px; }
  .top strong { display: block; font-size: 16px; }
  .top small { color: #78716c; font-size: 12px; }
  .link { background: none; border: none; color: var(--accent); font-size: 14px; padding: 4px; }
  .zone { border: 2px dashed var(--border); border-radius: 12px; padding: 14px; margin-bottom: 12px; }
  .zone h3 { margin: 0 0 4px; font-size: 15px; }
  .zone p { margin: 0 0 10px; color: #78716c; font-size: 13px; }
  .pick { background: var(--accent); color: #fff; border: none; border-radius: 10px; padding: 10px 16px; font-size: 15px; }
  .pick:active, #send:active { background: var(--accent-pressed); }
  .count { color: var(--accent); font-size: 13px; margin-top: 8px; min-height: 1em; }
  .thumbs { display: flex; flex-wrap: wrap; gap: 6px; margin-top: 8px; }
  .thumbs img { width: 54px; height: 54px; object-fit: cover; border-radius: 6px; border: 1px solid var(--border); }
  #send { width: 100%; background: var(--accent); color: #fff; border: none; border-radius: 12px; padding: 14px; font-size: 16px; }
  #send:disabled { background: #c7c6c0; }
  .spinner { display: inline-block; width: 14px; height: 14px; margin-right: 6px; vertical-align: -2px;
    border: 2px solid rgba(255,255,255,.5); border-top-color: #fff; border-radius: 50%; animation: spin 1s linear infinite; }
  @keyframes spin { to { transform: rotate(360deg); } }
  input[type=file] { display: none; }
</style>
</head>
<body>
<header><h1>文卡速錄 · 區網上傳</h1><p>選擇專案後上傳護照或臺胞證，送出即加入辨識排程</p></header>
<main>
  <div id="msg" role="status"></div>
  <section class="card" id="step1">
    <h2>步驟 1 · 選擇專案</h2>
    <div id="projects"><p class="note">載入中…</p></div>
  </section>
  <section class="card hidden" id="step2">
    <div class="top">
      <div><strong id="pname"></strong><small>步驟 2 · 上傳證件</small></div>
      <button class="link" id="change" type="button">更換專案</button>
    </div>
    <div class="zone" data-kind="passport">
      <h3>護照</h3><p>可一次選多張，或用相機拍攝</p>
      <button class="pick" type="button">選擇／拍攝</button>
      <input type="file" accept="image/*" multiple>
      <div class="count"></div><div class="thumbs"></div>
    </div>
    <div class="zone" data-kind="permit">
      <h3>臺胞證</h3><p>可一次選多張，或用相機拍攝</p>
      <button class="pick" type="button">選擇／拍攝</button>
      <input type="file" accept="image/*" multiple>
      <div class="count"></div><div class="thumbs"></div>
    </div>
    <button id="send" type="button" disabled>送出並加入辨識排程</button>
  </section>
</main>
<script>
(function () {
  'use strict';
  var token = new URLSearchParams(location.search).get('t') || '';
  var SEND_LABEL = '送出並加入辨識排程';
  var project = null;
  var zones = Array.prototype.slice.call(document.querySelectorAll('.zone'));
  var picked = { passport: [], permit: [] };
  var $ = function (id) { return document.getElementById(id); };

  function api(path) {
    return path + (path.indexOf('?') >= 0 ? '&' : '?') + 't=' + encodeURIComponent(token);
  }
  function esc(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }
  function message(text, ok) {
    var m = $('msg');
    m.textContent = text || '';
    m.className = text ? (ok ? 'ok' : 'err') : '';
  }
  function total() { return picked.passport.length + picked.permit.length; }
  function refreshSend() { $('send').disabled = total() === 0; }
  function showZone(zone) {
    var files = picked[zone.dataset.kind];
    zone.querySelector('.count').textContent = files.length ? '已選 ' + files.length + ' 張' : '';
    var thumbs = zone.querySelector('.thumbs');
    Array.prototype.forEach.call(thumbs.querySelectorAll('img'), function (img) { URL.revokeObjectURL(img.src); });
    thumbs.innerHTML = '';
    files.slice(0, 8).forEach(function (f) {
      var img = document.createElement('img');
      img.alt = '';
      img.src = URL.createObjectURL(f);
      thumbs.appendChild(img);
    });
  }
  function clearPickers() {
    zones.forEach(function (zone) {
      picked[zone.dataset.kind] = [];
      zone.querySelector('input').value = '';
      showZone(zone);
    });
    refreshSend();
  }
  function loadProjects() {
    var list = $('projects');
    list.innerHTML = '<p class="note">載入中…</p>';
    fetch(api('/api/projects')).then(function (r) {
      if (r.status === 403) throw new Error('存取權杖無效，請重新掃描電腦端顯示的 QR code 或網址');
      if (r.status === 423) throw new Error('電腦端 App 目前為鎖定狀態，請先解鎖後重新整理');
      if (!r.ok) throw new Error('載入失敗，請下拉重新整理');
      return r.json().catch(function () { throw new Error('載入失敗，請下拉重新整理'); });
    }).then(function (projects) {
      if (!projects.length) {
        list.innerHTML = '<p class="note">尚無專案，請先在電腦端建立專案</p>';
        return;
      }
      list.innerHTML = projects.map(function (p) {
        return '<button class="project" type="button" data-id="' + esc(p.id) + '" data-name="' + esc(p.name) + '">' +
          esc(p.name) + '<small>' + esc(p.recordCount) + ' 筆</small></button>';
      }).join('');
    }).catch(function (e) {
      var text = e && e.message && e.message.indexOf('，') >= 0 ? e.message : '載入失敗，請下拉重新整理';
      list.innerHTML = '<p class="note">' + esc(text) + '</p>';
    });
  }
  function choose(id, name) {
    project = { id: id, name: name };
    $('pname').textContent = name;
    $('step1').classList.add('hidden');
    $('step2').classList.remove('hidden');
    clearPickers();
    message('');
    window.scrollTo(0, 0);
  }
  $('projects').addEventListener('click', function (ev) {
    var b = ev.target.closest('.project');
    if (b) choose(b.dataset.id, b.dataset.name);
  });
  $('change').addEventListener('click', function () {
    project = null;
    $('step2').classList.add('hidden');
    $('step1').classList.remove('hidden');
    message('');
    loadProjects();
  });
  zones.forEach(function (zone) {
    var input = zone.querySelector('input');
    zone.querySelector('.pick').addEventListener('click', function () { input.click(); });
    input.addEventListener('change', function () {
      picked[zone.dataset.kind] = Array.prototype.slice.call(input.files || []);
      showZone(zone);
      refreshSend();
    });
  });
  function finish() {
    var send = $('send');
    send.textContent = SEND_LABEL;
    refreshSend();
    window.scrollTo(0, 0);
  }
  $('send').addEventListener('click', function () {
    if (!project || total() === 0) return;
    var form = new FormData();
    picked.passport.concat(picked.permit).forEach(function (f) { form.append('files', f, f.name); });
    var send = $('send');
    send.disabled = true;
    send.innerHTML = '<span class="spinner"></span>上傳中…';
    message('');
    fetch(api('/api/projects/' + encodeURIComponent(project.id) + '/upload'), { method: 'POST', body: form })
      .then(function (r) {
        return r.text().then(function (body) {
          if (r.status === 403) return message('存取權杖無效，請重新掃描電腦端顯示的 QR code 或網址。', false);
          if (r.status === 423) return message('電腦端 App 已鎖定，請先解鎖後再試。', false);
          if (!r.ok) return message('上傳失敗：' + (body || '上傳失敗'), false);
          var res = {};
          try { res = JSON.parse(body) || {}; } catch (e) { res = {}; }
          var parts = ['已上傳 ' + (res.uploaded || 0) + ' 張'];
          if (res.skipped > 0) parts.push('略過重複 ' + res.skipped + ' 張');
          parts.push(res.scheduled ? '已加入辨識排程，辨識完成後可於電腦端查看結果' : '未排入辨識');
          var refused = res.refused || [];
          var text = parts.join('，') + '。';
          if (refused.length) {
            text += '\n未收下 ' + refused.length + ' 個檔案：' + refused.map(function (r) {
              return (r.file || '（未命名）') + '（' + r.reason + '）';
            }).join('、');
          }
          message(text, !refused.length || res.uploaded > 0);
          clearPickers();
        });
      })
      .catch(function (e) {
        var why = e && e.message ? e.message : String(e);
        // A request that never reached the computer fails with the browser's own English text.
        message('上傳失敗：' + (e instanceof TypeError ? '連不到電腦，請確認手機與電腦在同一個網路，且電腦端 App 與區網伺服器仍開著（' + why + '）' : why), false);
      })
      .then(finish);
  });
  loadProjects();
})();
</script>
</body>
</html>
)PAGE";

}  // namespace

// The page relies on these replies. The project list is a JSON array of objects with id, name and
// recordCount; 403 means a bad token and 423 a locked application, and both get their own text.
// The upload repeats the form field "files" once per photo, passports before permits, without
// saying which kind a photo is. Its reply is read for uploaded, skipped, scheduled and refused,
// the last a list of file and reason; absent fields count as zero, false or empty. Three uploaded
// and one refused shows as success, none uploaded and one refused as an error.
std::string_view lan_upload_page() {
  // The view points at static storage, so it stays valid for the life of the program and callers
  // need not copy it. Photos survive a failed upload in the page: clearPickers() runs only after a
  // successful reply or on choosing a project, while finish() follows success and failure alike
  // and enables the button again if photos remain. Clearing also empties the file input's value,
  // without which picking the same photo again would raise no change event. A new pick replaces
  // the earlier one for that kind, and at most eight thumbnails are drawn, their old object URLs
  // released first.
  return kPage;
}

}  // namespace qjv
