// The Quillet page: the rows, the controls and the questions of the running program, kept current
// by its event stream. Every text from the program is set as text, never as markup.
"use strict";

const rows = new Map();   // id -> row data
const prompts = new Map(); // id -> open question
let state = null;
let selected = 0;         // id of the set whose details are shown
let shownPrompt = 0;
const answered = new Set(); // questions answered here, which a state sent meanwhile may still list
let passNotice = "";        // "shown", "dismissed" or "" while no pass has ended
let socket = null;

const $ = (id) => document.getElementById(id);

async function call(method, path, body) {
  const options = { method, headers: {}, credentials: "same-origin" };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch("/api/v1/" + path, options);
  if (response.status === 401) {
    locked();
    throw new Error("401");
  }
  const data = await response.json().catch(() => ({}));
  if (!response.ok)
    throw new Error(data.error || String(response.status));
  return data;
}

function locked() {
  $("main").hidden = true;
  $("locked").hidden = false;
  $("status").textContent = "No access";
}

function notice(text, key) {
  const box = document.createElement("div");
  box.className = "notice";
  if (key)
    box.dataset.key = key;
  const p = document.createElement("p");
  p.textContent = text;
  const close = document.createElement("button");
  close.type = "button";
  close.textContent = "OK";
  close.addEventListener("click", () => box.remove());
  box.append(p, close);
  $("notices").append(box);
  return box;
}

// --- state ---------------------------------------------------------------------------------------

function showState(next) {
  state = next;
  $("status").textContent = state.statusText || "";
  const go = $("go");
  go.textContent = state.caption;
  go.dataset.state = state.state;
  $("stop").disabled = state.state !== "countingDown";
  const running = state.state === "scanning" || state.state === "processing" || state.state === "paused" || state.busy;
  const input = $("monitor-dir");
  if (document.activeElement !== input)
    input.value = state.monitorDir;
  input.disabled = running;
  $("monitor-set").disabled = running;
  const history = $("history");
  history.replaceChildren(...state.history.map((entry) => {
    const option = document.createElement("option");
    option.value = entry.directory;
    return option;
  }));
  // The notice of a pass that ended with sets needing the user stays until dismissed or the next pass.
  const old = document.querySelector('.notice[data-key="pass"]');
  if (!state.passOver || state.needYou === 0) {
    if (old)
      old.remove();
    passNotice = "";
  } else if (passNotice === "") {
    const box = notice(state.needYou === 1 ? "1 set needs you." : state.needYou + " sets need you.", "pass");
    box.querySelector("button").addEventListener("click", () => { passNotice = "dismissed"; });
    passNotice = "shown";
  }
  for (const prompt of state.prompts)
    openPrompt(prompt);
}

// --- rows ----------------------------------------------------------------------------------------

function rowElement(id) {
  return document.querySelector('#sets tbody tr[data-id="' + id + '"]');
}

function showRow(row) {
  rows.set(row.id, row);
  let tr = rowElement(row.id);
  if (!tr) {
    tr = document.createElement("tr");
    tr.dataset.id = row.id;
    tr.tabIndex = 0;
    const name = document.createElement("td");
    const status = document.createElement("td");
    const progress = document.createElement("td");
    const bar = document.createElement("div");
    bar.className = "bar";
    bar.append(document.createElement("span"), document.createElement("b"));
    progress.append(bar);
    tr.append(name, status, progress);
    tr.addEventListener("click", () => openDetails(row.id));
    tr.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        openDetails(row.id);
      } else if (event.key === "ArrowDown" && tr.nextElementSibling) {
        event.preventDefault();
        tr.nextElementSibling.focus();
      } else if (event.key === "ArrowUp" && tr.previousElementSibling) {
        event.preventDefault();
        tr.previousElementSibling.focus();
      }
    });
    $("sets").tBodies[0].append(tr);
  }
  const [name, status, progress] = tr.children;
  name.textContent = row.name;
  name.title = row.directory + row.name;
  status.textContent = row.status;
  tr.classList.toggle("done", row.done);
  tr.classList.toggle("selected", row.id === selected);
  progress.querySelector("span").style.width = Math.max(0, Math.min(100, row.percent)) + "%";
  progress.querySelector("b").textContent = row.progress;
  progress.firstChild.setAttribute("role", "progressbar");
  progress.firstChild.setAttribute("aria-valuenow", String(row.percent));
  progress.firstChild.setAttribute("aria-label", "Progress of " + row.name);
  $("empty").hidden = rows.size > 0;
  if (row.id === selected)
    showRowCommands(row);
}

function removeRow(id) {
  rows.delete(id);
  const tr = rowElement(id);
  if (tr)
    tr.remove();
  $("empty").hidden = rows.size > 0;
  if (id === selected)
    closeDetails();
}

function showAllRows(list) {
  for (const id of [...rows.keys()])
    if (!list.some((row) => row.id === id))
      removeRow(id);
  for (const row of list)
    showRow(row);
}

// --- details -------------------------------------------------------------------------------------

function showRowCommands(row) {
  $("rescan").disabled = row.inProgress;
  $("remove").disabled = row.inProgress;
  $("delete-files").disabled = row.inProgress;
}

async function openDetails(id) {
  const previous = rowElement(selected);
  if (previous)
    previous.classList.remove("selected");
  selected = id;
  const tr = rowElement(id);
  if (tr)
    tr.classList.add("selected");
  const row = rows.get(id);
  $("details").hidden = false;
  $("details-title").textContent = row ? row.name : "";
  if (row)
    showRowCommands(row);
  try {
    const data = await call("GET", "sets/" + id + "/details");
    if (selected === id)
      $("details-text").textContent = data.details;
  } catch (error) {
    $("details-text").textContent = "";
  }
}

function closeDetails() {
  const tr = rowElement(selected);
  if (tr) {
    tr.classList.remove("selected");
    tr.focus();
  }
  selected = 0;
  $("details").hidden = true;
}

async function rowCommand(command, question) {
  const id = selected;
  if (!id || (question && !confirm(question)))
    return;
  try {
    await call("POST", "sets/" + id + "/" + command);
  } catch (error) {
    notice(error.message);
  }
}

// --- questions -----------------------------------------------------------------------------------

function openPrompt(prompt) {
  if (answered.has(prompt.id))
    return;
  if (!prompts.has(prompt.id))
    prompts.set(prompt.id, prompt);
  showNextPrompt();
}

function closePrompt(id) {
  prompts.delete(id);
  if (shownPrompt === id) {
    shownPrompt = 0;
    $("prompt-password").value = "";
    if ($("prompt").open)
      $("prompt").close();
  }
  showNextPrompt();
}

function showNextPrompt() {
  if (shownPrompt || prompts.size === 0)
    return;
  const prompt = prompts.values().next().value;
  shownPrompt = prompt.id;
  const isPassword = prompt.kind === "password";
  const isAsk = prompt.kind === "ask";
  $("prompt-title").textContent = isPassword ? "Enter Password" : ((prompt.caption || "").trim() || "Quillet");
  $("prompt-text").textContent = prompt.text;
  const input = $("prompt-password");
  input.hidden = !isPassword;
  input.value = "";
  input.maxLength = isPassword ? prompt.maxLength : 524288;
  // A two-answer question: its buttons (without their "&"), Cancel and "Do not ask me this again".
  $("prompt-first").hidden = $("prompt-second").hidden = $("prompt-dontask-label").hidden = !isAsk;
  $("prompt-dontask").checked = false;
  if (isAsk) {
    $("prompt-first").textContent = prompt.firstButton.replace("&", "");
    $("prompt-second").textContent = prompt.secondButton.replace("&", "");
  }
  $("prompt-ok").hidden = isAsk;
  $("prompt-cancel").hidden = !isPassword && !isAsk;
  // Not modal: the rows and the Pause button stay usable while a question waits.
  $("prompt").show();
  (isPassword ? input : isAsk ? $("prompt-second") : $("prompt-ok")).focus();
}

async function answerPrompt(cancel, button) {
  const id = shownPrompt;
  if (!id)
    return;
  const prompt = prompts.get(id);
  const kind = prompt ? prompt.kind : "message";
  const body = cancel ? { cancel: true }
    : kind === "password" ? { password: $("prompt-password").value }
    : kind === "ask" ? { button, dontAskAgain: $("prompt-dontask").checked } : {};
  $("prompt-password").value = "";
  answered.add(id);
  closePrompt(id);
  try {
    await call("POST", "prompts/" + id, body);
  } catch (error) {
    notice("The answer was not taken: " + error.message);
  }
}

// --- events --------------------------------------------------------------------------------------

function handleEvent(event) {
  switch (event.event) {
  case "hello":
    prompts.clear();
    showAllRows(event.sets);
    showState(event.state);
    break;
  case "state":
    showState(event.state);
    break;
  case "status":
  case "progress":
    showRow(event.row);
    break;
  case "removed":
    removeRow(event.id);
    break;
  case "detail":
    if (event.id === selected) {
      const pre = $("details-text");
      const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
      pre.textContent += event.text + "\n";
      if (atEnd)
        pre.scrollTop = pre.scrollHeight;
    }
    break;
  case "prompt":
    openPrompt(event.prompt);
    break;
  case "promptClosed":
    closePrompt(event.id);
    break;
  }
}

function connect() {
  socket = new WebSocket(location.protocol.replace("http", "ws") + "//" + location.host + "/api/v1/events");
  socket.addEventListener("message", (message) => handleEvent(JSON.parse(message.data)));
  socket.addEventListener("open", () => {
    $("main").hidden = false;
    $("locked").hidden = true;
  });
  socket.addEventListener("close", () => {
    socket = null;
    $("status").textContent = "Disconnected; trying again…";
    setTimeout(start, 2000);
  });
}

async function start() {
  try {
    showState(await call("GET", "state"));
    showAllRows((await call("GET", "sets")).sets);
    $("main").hidden = false;
    connect();
  } catch (error) {
    if (error.message !== "401") {
      $("status").textContent = "Quillet does not answer; trying again…";
      setTimeout(start, 2000);
    }
  }
}

document.addEventListener("DOMContentLoaded", () => {
  // What Go does comes back as events (it may first ask whether to verify only).
  $("go").addEventListener("click", () => call("POST", "go").catch((e) => notice(e.message)));
  $("stop").addEventListener("click", () => call("POST", "stop").then(showState).catch((e) => notice(e.message)));
  $("monitor").addEventListener("submit", (event) => {
    event.preventDefault();
    call("POST", "monitor-dir", { directory: $("monitor-dir").value }).then(showState).catch((e) => notice(e.message));
  });
  $("clear-history").addEventListener("click", () => {
    if (confirm("Are you sure you want to remove all items from the Monitor Directory history?"))
      call("POST", "clear-history").then(showState).catch((e) => notice(e.message));
  });
  $("remove-done").addEventListener("click", () => {
    if (confirm("Are you sure you want to remove all done items?"))
      call("POST", "remove-done").then((data) => showAllRows(data.sets)).catch((e) => notice(e.message));
  });
  $("rescan").addEventListener("click", () => rowCommand("rescan"));
  $("remove").addEventListener("click", () => rowCommand("remove", "Are you sure you want to remove this item?"));
  $("delete-files").addEventListener("click", () =>
    rowCommand("delete-files", "Are you sure you want to delete all files in this file set?"));
  $("details-close").addEventListener("click", closeDetails);
  $("details").addEventListener("keydown", (event) => {
    if (event.key === "Escape")
      closeDetails();
  });
  $("prompt-form").addEventListener("submit", (event) => {
    event.preventDefault();
    answerPrompt(false);
  });
  $("prompt-cancel").addEventListener("click", () => answerPrompt(true));
  $("prompt-first").addEventListener("click", () => answerPrompt(false, 1));
  $("prompt-second").addEventListener("click", () => answerPrompt(false, 2));
  // Escape cancels a password question and closes a message, as in a dialog window.
  $("prompt").addEventListener("keydown", (event) => {
    if (event.key !== "Escape")
      return;
    event.preventDefault();
    const prompt = prompts.get(shownPrompt);
    answerPrompt(Boolean(prompt && prompt.kind !== "message"));
  });
  start();
});
