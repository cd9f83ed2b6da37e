// Shared helpers of the browser tests: the real quillmarsh binary on a free loopback port with
// a temporary data folder, Chromium through playwright-core, pairing, and bounded waits.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  accessSync, constants, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { deflateSync } from 'node:zlib';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const RACINE = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

export function cheminBinaire() {
  const chemin = process.env.QM_BINAIRE;
  if (!chemin) {
    throw new Error('QM_BINAIRE must name the built quillmarsh binary');
  }
  return chemin;
}

// The Chromium found on PATH; never a downloaded browser.
export function cheminChromium() {
  for (const dossier of (process.env.PATH || '').split(delimiter)) {
    for (const nom of ['chromium', 'chromium-browser']) {
      const chemin = join(dossier, nom);
      try {
        accessSync(chemin, constants.X_OK);
        return chemin;
      } catch {
        // not in this folder
      }
    }
  }
  throw new Error('chromium is not on PATH');
}

export function pause(ms) {
  return new Promise((fin) => setTimeout(fin, ms));
}

// Polls `condition` until it returns a truthy value, for at most `delai` ms.
export async function attendreQue(condition, { delai = 10000, pas = 50, quoi = 'condition' } = {}) {
  const limite = Date.now() + delai;
  for (;;) {
    const valeur = await condition();
    if (valeur) {
      return valeur;
    }
    if (Date.now() >= limite) {
      throw new Error(`gave up waiting for ${quoi} after ${delai} ms`);
    }
    await pause(pas);
  }
}

// A free port below the kernel's ephemeral range (and apart from the C++ tests' 20000–32000),
// so that outgoing connections of tests running in parallel never take it first.
export async function portLibre() {
  for (let essai = 0; essai < 200; essai++) {
    const port = 15000 + Math.floor(Math.random() * 5000);
    const libre = await new Promise((fin) => {
      const s = createServer();
      s.unref();
      s.on('error', () => fin(false));
      s.listen(port, '0.0.0.0', () => s.close(() => fin(true)));
    });
    if (libre) return port;
  }
  throw new Error('no free port');
}

export function dossierTemporaire() {
  return mkdtempSync(join(tmpdir(), 'quillmarsh-web-'));
}

// Writes reglages.json before the binary starts: pages in the file format of the settings.
export function ecrireReglages(dossier, reglages) {
  writeFileSync(join(dossier, 'reglages.json'), JSON.stringify(reglages, null, 2));
}

// Key builders in the settings file format.
export const touche = {
  minuteur: (id, place, libelle, secondes, couleur = 'ambre') =>
    ({ id, place, libelle, couleur, action: { type: 'minuteur', secondes } }),
  son: (id, place, libelle, commande, couleur = 'noir') =>
    ({ id, place, libelle, couleur, action: { type: 'son', commande } }),
  maison: (id, place, libelle, entite, couleur = 'vert') =>
    ({ id, place, libelle, couleur, action: { type: 'maison', entite } }),
  raccourci: (id, place, libelle, couleur = 'ivoire') =>
    ({ id, place, libelle, couleur, action: { type: 'raccourci', code: 'KeyC', affichage: 'C' } }),
};

// Twelve keys, one per place, so that every slot can be measured.
export function pageComplete(nom, prefixe = 'k') {
  const touches = [];
  for (let place = 0; place < 12; place++) {
    touches.push(touche.minuteur(`${prefixe}${place}`, place, `Key ${place}`, 60 + place));
  }
  return { nom, touches };
}

// A running quillmarsh in headless mode. `demarrer` (re)starts it on the same port and folder.
// No binary outlives the test file, whatever happens to it.
const vivants = new Set();
process.on('exit', () => {
  for (const p of vivants) {
    p.kill('SIGKILL');
  }
});

export class Serveur {
  constructor({ dossier, port, langue = 'en', env = {} } = {}) {
    this.dossier = dossier;
    this.port = port;
    this.langue = langue;
    this.env = env;
    this.processus = null;
    this.cle = null;
    this.sortie = '';
    this.erreurs = '';
  }

  get adresse() {
    return `http://127.0.0.1:${this.port}`;
  }

  // A port picked here may be taken by someone else before the binary binds it: then the
  // binary ends silently, and another free port is tried (three in all).
  async demarrer(options = {}) {
    if (!this.dossier) {
      this.dossier = dossierTemporaire();
      this.dossierAEffacer = true;
    }
    if (this.port) {
      return this.lancer(options);
    }
    for (let essai = 1; ; essai++) {
      this.port = await portLibre();
      try {
        return await this.lancer(options);
      } catch (e) {
        if (!e.portPris || essai === 3) {
          throw e;
        }
      }
    }
  }

  async lancer({ delai = 20000 } = {}) {
    const env = { ...process.env };
    // Presses in these tests must never reach the desktop the tests run on.
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    Object.assign(env, {
      QUILLMARSH_SANS_ICONE: '1',
      QUILLMARSH_PORT: String(this.port),
      QUILLMARSH_DOSSIER: this.dossier,
      QUILLMARSH_LANGUE: this.langue,
    }, this.env);
    this.sortie = '';
    this.erreurs = '';
    const processus = spawn(cheminBinaire(), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.processus = processus;
    vivants.add(processus);
    processus.once('exit', () => vivants.delete(processus));
    processus.stdout.setEncoding('utf8');
    processus.stderr.setEncoding('utf8');
    processus.stdout.on('data', (morceau) => { this.sortie += morceau; });
    processus.stderr.on('data', (morceau) => { this.erreurs += morceau; });
    const fin = new Promise((ok) => {
      processus.once('exit', (code, signal) => ok({ code, signal }));
      processus.once('error', (e) => ok({ erreur: String(e) }));
    });
    this.fin = fin;
    const motif = /^http:\/\/127\.0\.0\.1:(\d+)\/reglages#cle=([A-Za-z0-9_-]{32})$/m;
    let termine = null;
    fin.then((etat) => { termine = etat; });
    const trouve = await attendreQue(() => {
      if (termine) {
        const e = new Error(`quillmarsh ended (${JSON.stringify(termine)}) before printing its` +
          ` address: ${this.erreurs}`);
        e.portPris = termine.code === 0 && !this.erreurs;
        throw e;
      }
      return motif.exec(this.sortie);
    }, { delai, quoi: 'the settings address on standard output' });
    if (Number(trouve[1]) !== this.port) {
      throw new Error(`quillmarsh printed port ${trouve[1]}, expected ${this.port}`);
    }
    this.cle = trouve[2];
    return this;
  }

  async arreter({ signal = 'SIGTERM', delai = 10000 } = {}) {
    const processus = this.processus;
    if (!processus) {
      return;
    }
    this.processus = null;
    if (processus.exitCode === null && processus.signalCode === null) {
      processus.kill(signal);
      // A timer of its own, cleared once the binary ends, so that it does not keep the test
      // process alive for the whole delay.
      let minuterie;
      const delaiEcoule = new Promise((fin) => { minuterie = setTimeout(() => fin('delai'), delai); });
      const premier = await Promise.race([this.fin, delaiEcoule]);
      clearTimeout(minuterie);
      if (premier === 'delai') {
        processus.kill('SIGKILL');
        await this.fin;
      }
    }
  }

  async nettoyer() {
    await this.arreter();
    if (this.dossierAEffacer) {
      rmSync(this.dossier, { recursive: true, force: true });
    }
  }

  async requete(methode, chemin, { corps, entetes = {}, delai = 10000 } = {}) {
    const options = { method: methode, headers: { ...entetes }, signal: AbortSignal.timeout(delai) };
    if (corps !== undefined) {
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(corps);
    }
    const reponse = await fetch(this.adresse + chemin, options);
    const texte = await reponse.text();
    let json = null;
    try {
      json = JSON.parse(texte);
    } catch {
      json = null;
    }
    return { statut: reponse.status, json, texte };
  }

  // The settings API, with the key printed at start.
  reglages(methode = 'GET', chemin = '', corps) {
    return this.requete(methode, `/api/reglages${chemin}`, { corps, entetes: { 'X-Admin': this.cle } });
  }

  async vueReglages() {
    const { statut, json, texte } = await this.reglages();
    if (statut !== 200) {
      throw new Error(`GET /api/reglages answered ${statut}: ${texte}`);
    }
    return json;
  }

  async codeAppairage() {
    return (await this.vueReglages()).code;
  }

  // Pairs through the tablet API and returns the token.
  async appairer() {
    const code = await this.codeAppairage();
    const { statut, json, texte } = await this.requete('POST', '/api/appairer', { corps: { code } });
    if (statut !== 200) {
      throw new Error(`POST /api/appairer answered ${statut}: ${texte}`);
    }
    return json.jeton;
  }

  async changerPages(pages) {
    const { statut, json, texte } = await this.reglages('POST', '/pages', { pages });
    if (statut !== 200) {
      throw new Error(`POST /api/reglages/pages answered ${statut}: ${texte}`);
    }
    return json;
  }
}

export async function demarrerServeur(options = {}) {
  const serveur = new Serveur(options);
  if (options.reglages) {
    serveur.dossier = dossierTemporaire();
    serveur.dossierAEffacer = true;
    ecrireReglages(serveur.dossier, options.reglages);
  }
  try {
    return await serveur.demarrer();
  } catch (e) {
    await serveur.nettoyer();
    throw e;
  }
}

export function lancerNavigateur() {
  return chromium.launch({
    executablePath: cheminChromium(),
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run'],
  });
}

// The browser and the binary that the tests of one file share, as `banc.navigateur` and
// `banc.serveur`: started before the first test, ended after the last whatever happened.
// `options` (or an async function giving them, called then) go to demarrerServeur; null
// starts no binary, for files whose tests start their own. `pret(banc)` then finishes the
// set-up in the same hook (a second top-level `before` may not wait for this one).
export function bancDEssai(options = {}, { pret } = {}) {
  const banc = { navigateur: null, serveur: null };
  before(async () => {
    banc.navigateur = await lancerNavigateur();
    if (options !== null) {
      const donnees = typeof options === 'function' ? await options() : options;
      banc.serveur = await demarrerServeur(donnees);
    }
    await pret?.(banc);
  });
  after(async () => {
    await banc.navigateur?.close();
    await banc.serveur?.nettoyer();
  });
  return banc;
}

// Records content-security-policy violations from the first byte of every page.
function espionCsp() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

// A new browser context with one page, watched for policy violations and script errors.
// `jeton` puts a tablet token in localStorage first; `cookie` puts one in the cookie only.
export async function nouveauContexte(navigateur, serveur, options = {}) {
  const { largeur = 1024, hauteur = 768, jeton, cookie, toucher = false, fuseau } = options;
  const optionsContexte = { viewport: { width: largeur, height: hauteur }, hasTouch: toucher };
  if (fuseau) {
    optionsContexte.timezoneId = fuseau;
  }
  if (jeton) {
    optionsContexte.storageState = {
      cookies: [],
      origins: [{ origin: serveur.adresse, localStorage: [{ name: 'jeton', value: jeton }] }],
    };
  }
  const contexte = await navigateur.newContext(optionsContexte);
  if (cookie) {
    await contexte.addCookies([{ name: 'jeton', value: cookie, url: serveur.adresse }]);
  }
  await contexte.addInitScript(espionCsp);
  return { contexte, page: await contexte.newPage() };
}

// The tablet page at "/". With `aller: false` the page is not loaded yet (to install a clock).
export async function ouvrirTablette(navigateur, serveur, options = {}) {
  const { contexte, page } = await nouveauContexte(navigateur, serveur, options);
  const tablette = new Tablette(contexte, page, serveur);
  if (options.aller !== false) {
    await tablette.aller();
  }
  return tablette;
}

// The settings page, with the key of this run in its address.
export async function ouvrirReglages(navigateur, serveur, options = {}) {
  const { contexte, page } = await nouveauContexte(navigateur, serveur, options);
  const onglet = new Onglet(contexte, page, serveur, `/reglages#cle=${serveur.cle}`);
  if (options.aller !== false) {
    await onglet.aller();
  }
  return onglet;
}

export class Onglet {
  constructor(contexte, page, serveur, chemin) {
    this.contexte = contexte;
    this.page = page;
    this.serveur = serveur;
    this.chemin = chemin;
    this.consoleCsp = [];
    this.erreursScript = [];
    page.on('console', (m) => {
      if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) {
        this.consoleCsp.push(m.text());
      }
    });
    page.on('pageerror', (e) => this.erreursScript.push(String(e)));
  }

  aller() {
    return this.page.goto(this.serveur.adresse + this.chemin);
  }

  // Violations seen by the page and by the console, and uncaught script errors.
  async problemes() {
    let violations = [];
    try {
      violations = await this.page.evaluate(() => window.__violations || []);
    } catch {
      violations = ['page closed before the check'];
    }
    return { violations: [...violations, ...this.consoleCsp], erreurs: this.erreursScript };
  }

  async verifierSansProbleme() {
    const { violations, erreurs } = await this.problemes();
    assert.deepEqual(violations, [], 'content security policy violations');
    assert.deepEqual(erreurs, [], 'uncaught script errors');
  }

  fermer() {
    return this.contexte.close();
  }

  visible(selecteur) {
    return this.page.locator(selecteur).isVisible();
  }
}

export class Tablette extends Onglet {
  constructor(contexte, page, serveur) {
    super(contexte, page, serveur, '/');
    // Bodies of the key presses the page sent, in order.
    this.appuis = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/appui') {
        this.appuis.push(r.postDataJSON());
      }
    });
  }

  // Rectangles of the drawn keys, keyed by their label.
  touches() {
    return this.page.$$eval('#plateau .touche', (boutons) => boutons.map((b) => {
      const r = b.getBoundingClientRect();
      const libelle = b.querySelector('.libelle');
      return {
        libelle: libelle ? libelle.textContent : '',
        classe: b.className,
        gauche: r.left,
        haut: r.top,
        largeur: r.width,
        hauteur: r.height,
        police: parseFloat(getComputedStyle(b).fontSize),
        texte: b.textContent,
      };
    }));
  }

  toucheNommee(libelle) {
    return this.page.locator('#plateau .touche', {
      has: this.page.locator('.libelle', { hasText: new RegExp(`^${libelle}$`) }),
    });
  }

  async attendrePlateau(delai = 15000) {
    await this.page.waitForFunction(
      () => document.querySelectorAll('#plateau .touche').length > 0 &&
        /(^|\s)cache(\s|$)/.test(document.getElementById('appairage').className),
      null, { timeout: delai });
  }

  async taperCode(code) {
    for (const c of code) {
      await this.page.locator('#clavier button', { hasText: new RegExp(`^${c}$`) }).click();
    }
  }
}

// Touch events as a finger makes them, through the browser's input pipeline.
export class Doigt {
  constructor(cdp) {
    this.cdp = cdp;
  }

  static async pour(page) {
    return new Doigt(await page.context().newCDPSession(page));
  }

  poser(x, y) {
    return this.cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
  }

  glisser(x, y) {
    return this.cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y }] });
  }

  lever() {
    return this.cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  }
}

export async function centre(locator) {
  const boite = await locator.boundingBox();
  return { x: boite.x + boite.width / 2, y: boite.y + boite.height / 2 };
}

// ---- The settings page ----

// What Chromium logs for a request the server refused, or could not be reached for.
const CHARGEMENT_REFUSE = /^Failed to load resource: the server responded with a status of (\d+)/;
const CHARGEMENT_IMPOSSIBLE = /^Failed to load resource: net::ERR_CONNECTION_REFUSED/;

// The settings page with checks of its own: every console error counts, except the refused
// requests that a test provokes on purpose.
export class Reglages extends Onglet {
  constructor(contexte, page, serveur, chemin) {
    super(contexte, page, serveur, chemin);
    this.console = [];
    page.on('console', (m) => {
      if (m.type() === 'error') {
        this.console.push(m.text());
      }
    });
  }

  // The page's timers then run only when the test moves the clock on (runFor), however slow
  // the machine. Call before the page loads.
  async figerHorloge() {
    const debut = new Date('2024-01-01T12:00:00Z');
    await this.page.clock.install({ time: debut });
    await this.page.clock.pauseAt(new Date(debut.getTime() + 1000));
  }

  // The first view has arrived and the main area shows.
  attendrePrete(delai = 15000) {
    return this.page.locator('#main').waitFor({ state: 'visible', timeout: delai });
  }

  // `statuts`: the HTTP statuses the test made the server answer; `horsLigne`: it stopped the
  // server, so requests could not connect.
  async verifierSansProbleme({ statuts = [], horsLigne = false } = {}) {
    await super.verifierSansProbleme();
    const autres = this.console.filter((texte) => {
      const refus = CHARGEMENT_REFUSE.exec(texte);
      if (refus) {
        return !statuts.includes(Number(refus[1]));
      }
      return !(horsLigne && CHARGEMENT_IMPOSSIBLE.test(texte));
    });
    assert.deepEqual(autres, [], 'console errors');
  }

  // The twelve slots of the key grid as drawn: colour class, name, summary, pressed.
  cases() {
    return this.page.$$eval('#touches button', (boutons) => boutons.map((b) => {
      const resume = b.querySelector('small');
      const nom = [...b.childNodes].filter((n) => n !== resume).map((n) => n.textContent).join('');
      return {
        classe: b.className,
        nom: nom.trim(),
        resume: resume ? resume.textContent : null,
        presse: b.getAttribute('aria-pressed') === 'true',
      };
    }));
  }

  caseN(n) {
    return this.page.locator('#touches button').nth(n);
  }

  // The page tabs (the buttons of `pages` that are not `discret`), and the page buttons.
  onglets() {
    return this.page.$$eval('#pages button:not(.discret)', (boutons) => boutons.map((b) => ({
      nom: b.textContent, presse: b.getAttribute('aria-pressed') === 'true',
    })));
  }

  boutonsDePage() {
    return this.page.$$eval('#pages button.discret', (boutons) =>
      boutons.filter((b) => !b.hidden && getComputedStyle(b).display !== 'none')
        .map((b) => b.textContent));
  }

  avis() {
    return this.page.locator('#avis').evaluate((a) => ({
      texte: a.textContent, erreur: a.classList.contains('erreur'), visible: !a.hidden,
    }));
  }

  // Waits for the notice to show exactly `texte`, then says whether it is an error. Locator
  // waits keep working under a page clock that tests install.
  async attendreAvis(texte, delai = 10000) {
    const exact = new RegExp(`^${texte.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
    try {
      await this.page.locator('#avis:not([hidden])', { hasText: exact }).waitFor({ timeout: delai });
    } catch (e) {
      throw new Error(`notice "${texte}" not shown; the notice is ${JSON.stringify(
        await this.avis())}: ${e.message}`);
    }
    return (await this.avis()).erreur;
  }

  editeur() {
    return this.page.locator('#editeur');
  }

  // A field of the editor by its label.
  champ(nom) {
    return this.editeur().getByLabel(nom, { exact: true });
  }

  // The editor's submit button, "Save key" in any language.
  async enregistrerTouche() {
    await this.editeur().locator('button[type="submit"]').click();
  }
}

// The settings page in a new context. `cle` replaces the key of the address; null opens
// "/reglages" without any fragment. Waits for the first view unless `attendre` is false.
export async function ouvrirPageReglages(navigateur, serveur, options = {}) {
  const { cle = serveur.cle, attendre = true, aller = true } = options;
  const { contexte, page } = await nouveauContexte(navigateur, serveur, options);
  // Every step here takes well under a second; a missing element should fail soon.
  contexte.setDefaultTimeout(10000);
  const chemin = cle === null ? '/reglages' : `/reglages#cle=${cle}`;
  const onglet = new Reglages(contexte, page, serveur, chemin);
  if (aller) {
    await onglet.aller();
    if (attendre) {
      await onglet.attendrePrete();
    }
  }
  return onglet;
}

// The key of the settings view at `place` on page `page`, or undefined.
export function toucheDeVue(vue, page, place) {
  return vue.pages[page]?.touches.find((t) => t.place === place);
}

// Freedesktop entries in a folder of their own, for the binary's app list. `env` points the
// data folders (and the home, so that no user or flatpak entry leaks in) at it.
export function dossierApplications(apps) {
  const racine = dossierTemporaire();
  const perso = join(racine, 'perso', 'applications');
  const systeme = join(racine, 'systeme', 'applications');
  mkdirSync(perso, { recursive: true });
  mkdirSync(systeme, { recursive: true });
  const chemins = {};
  apps.forEach(({ nom, fichier, systeme: global = false, extra = '' }) => {
    const chemin = join(global ? systeme : perso, fichier);
    writeFileSync(chemin, `[Desktop Entry]\nType=Application\nName=${nom}\nExec=true\n${extra}`);
    chemins[nom] = chemin;
  });
  return {
    chemins,
    env: {
      XDG_DATA_HOME: join(racine, 'perso'),
      XDG_DATA_DIRS: join(racine, 'systeme'),
      HOME: racine,
    },
    effacer: () => rmSync(racine, { recursive: true, force: true }),
  };
}

// A stand-in for Home Assistant's REST interface on loopback: GET /api/states with the one
// token it knows. `retenir()` holds the state lists until the function it returns is called.
export class MaisonFactice {
  constructor({ jeton = 'jeton-de-test', etats = [] } = {}) {
    this.jeton = jeton;
    this.etats = etats;
    this.lectures = 0;
    this.retenue = null;
  }

  get url() {
    return `http://127.0.0.1:${this.serveur.address().port}`;
  }

  demarrer() {
    this.serveur = createHttpServer(async (req, res) => {
      const repondre = (statut, corps) => {
        res.writeHead(statut, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(corps));
      };
      if (req.headers.authorization !== `Bearer ${this.jeton}`) {
        repondre(401, { message: 'Unauthorized' });
      } else if (req.method === 'GET' && req.url === '/api/states') {
        this.lectures++;
        await this.retenue;
        repondre(200, this.etats);
      } else if (req.method === 'GET' && req.url.startsWith('/api/states/')) {
        const id = decodeURIComponent(req.url.slice('/api/states/'.length));
        const e = this.etats.find((x) => x.entity_id === id);
        repondre(e ? 200 : 404, e || { message: 'Entity not found.' });
      } else {
        repondre(404, { message: 'Not found' });
      }
    });
    return new Promise((fin) => this.serveur.listen(0, '127.0.0.1', () => fin(this)));
  }

  retenir() {
    let relacher;
    this.retenue = new Promise((fin) => { relacher = fin; });
    return () => {
      this.retenue = null;
      relacher();
    };
  }

  fermer() {
    if (!this.serveur) {
      return Promise.resolve();
    }
    this.serveur.closeAllConnections();
    return new Promise((fin) => this.serveur.close(() => fin()));
  }
}

// ---- A network of the test's own ----

// Two network namespaces joined by a veth pair: `nom` holds `interface` (no address until
// `brancher`), the other stands for the router at `passerelle`. Names carry the pid, so that
// a later run can tell the leftovers of a dead one.
const PREFIXE_ESPACE = 'qm-web-';

function ip(...args) {
  return execFileSync('ip', args, { stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8' });
}

function ramasserEspacesOrphelins() {
  let noms = [];
  try {
    noms = readdirSync('/run/netns');
  } catch {
    return;
  }
  for (const nom of noms) {
    const m = new RegExp(`^${PREFIXE_ESPACE}(\\d+)-`).exec(nom);
    if (!m) continue;
    try {
      process.kill(Number(m[1]), 0);
    } catch (e) {
      if (e.code === 'ESRCH') {
        try { ip('netns', 'del', nom); } catch { /* already gone */ }
      }
    }
  }
}

let espacesCrees = 0;

export class EspaceReseau {
  // Throws an error whose message says why when namespaces cannot be made here.
  static creer({ reseau = '10.202.0', interface: nomInterface = 'qm0' } = {}) {
    if (typeof process.getuid !== 'function' || process.getuid() !== 0) {
      throw new Error('network namespaces need root');
    }
    ramasserEspacesOrphelins();
    const base = `${PREFIXE_ESPACE}${process.pid}-${espacesCrees++}`;
    const espace = new EspaceReseau(`${base}-s`, `${base}-r`, reseau, nomInterface);
    try {
      for (const n of [espace.nom, espace.routeur]) {
        try {
          ip('netns', 'add', n);
        } catch (e) {
          throw new Error(`\`ip netns\` is unavailable: ${(e.stderr || e.message).trim()}`);
        }
        espace.crees.push(n);
      }
      ip('link', 'add', nomInterface, 'netns', espace.nom, 'type', 'veth', 'peer', 'name', 'qm1',
        'netns', espace.routeur);
      ip('-n', espace.routeur, 'addr', 'add', `${espace.passerelle}/24`, 'dev', 'qm1');
      ip('-n', espace.routeur, 'link', 'set', 'qm1', 'up');
      ip('-n', espace.nom, 'link', 'set', 'lo', 'up');
    } catch (e) {
      espace.detruire();
      throw e;
    }
    return espace;
  }

  constructor(nom, routeur, reseau, nomInterface) {
    this.nom = nom;
    this.routeur = routeur;
    this.reseau = reseau;
    this.interface = nomInterface;
    this.passerelle = `${reseau}.2`;
    this.crees = [];
  }

  // The computer's addresses on the link, the first one primary, and the default route.
  commandesBranchement(hotes = [1]) {
    return [
      ...hotes.map((h) => ['addr', 'add', `${this.reseau}.${h}/24`, 'dev', this.interface]),
      ['link', 'set', this.interface, 'up'],
      ['route', 'add', 'default', 'via', this.passerelle],
    ];
  }

  brancher(hotes) {
    for (const c of this.commandesBranchement(hotes)) {
      ip('-n', this.nom, ...c);
    }
  }

  // The command line that runs `argv` inside the namespace.
  dedans(argv) {
    return ['ip', ['netns', 'exec', this.nom, ...argv]];
  }

  // Ends what still runs in the namespaces (only this test's processes live there), then
  // removes them with their veth pair.
  detruire() {
    for (const n of this.crees.splice(0)) {
      try {
        for (const pid of ip('netns', 'pids', n).split(/\s+/).filter(Boolean)) {
          try { process.kill(Number(pid), 'SIGKILL'); } catch { /* already ended */ }
        }
      } catch { /* nothing to end */ }
      try { ip('netns', 'del', n); } catch { /* already gone */ }
    }
  }
}

// ---- Pictures ----

const TABLE_CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) {
    c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return c >>> 0;
});

function crc32(octets) {
  let c = 0xffffffff;
  for (const o of octets) {
    c = TABLE_CRC[(c ^ o) & 0xff] ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

function morceauPng(type, donnees) {
  const longueur = Buffer.alloc(4);
  longueur.writeUInt32BE(donnees.length);
  const corps = Buffer.concat([Buffer.from(type, 'latin1'), donnees]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(corps));
  return Buffer.concat([longueur, corps, crc]);
}

// A real RGBA PNG: `pixel(x, y)` gives [r, g, b, a]. Pictures of different pixels have
// different names on the server (the SHA-256 of their bytes).
export function png(largeur, hauteur, pixel) {
  const lignes = Buffer.alloc((largeur * 4 + 1) * hauteur);
  let i = 0;
  for (let y = 0; y < hauteur; y++) {
    lignes[i++] = 0;
    for (let x = 0; x < largeur; x++) {
      for (const v of pixel(x, y)) {
        lignes[i++] = v;
      }
    }
  }
  const entete = Buffer.alloc(13);
  entete.writeUInt32BE(largeur, 0);
  entete.writeUInt32BE(hauteur, 4);
  entete[8] = 8;
  entete[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    morceauPng('IHDR', entete),
    morceauPng('IDAT', deflateSync(lignes)),
    morceauPng('IEND', Buffer.alloc(0)),
  ]);
}

// A round badge of one colour on a transparent ground, with a light ring: each colour is a
// picture of its own.
export function pastillePng(taille, [r, v, b], largeur = taille) {
  const cx = largeur / 2;
  const cy = taille / 2;
  const rayon = Math.min(largeur, taille) / 2 - 1;
  return png(largeur, taille, (x, y) => {
    const d = Math.hypot(x + 0.5 - cx, y + 0.5 - cy);
    if (d > rayon) return [0, 0, 0, 0];
    if (d > rayon * 0.8) return [255, 255, 255, 255];
    return [r, v, b, 255];
  });
}

// Sends a picture to the settings route and answers its name.
export async function envoyerImage(serveur, octets, type = 'image/png') {
  const reponse = await fetch(`${serveur.adresse}/api/reglages/image`, {
    method: 'POST',
    headers: { 'X-Admin': serveur.cle, 'Content-Type': type },
    body: octets,
    signal: AbortSignal.timeout(10000),
  });
  const texte = await reponse.text();
  if (reponse.status !== 200) {
    throw new Error(`POST /api/reglages/image answered ${reponse.status}: ${texte}`);
  }
  return JSON.parse(texte).image;
}

// ---- Arranging the deck ----

// Presses on `de`, travels to `vers` in steps, and lets go unless `lacher` is false.
export async function glisserSouris(page, de, vers, { lacher = true } = {}) {
  const a = await centre(de);
  const b = await centre(vers);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 8 });
  if (lacher) {
    await page.mouse.up();
  }
}

// The same drag with a pen, through the browser's input pipeline.
export async function glisserStylet(page, de, vers) {
  const cdp = await page.context().newCDPSession(page);
  const a = await centre(de);
  const b = await centre(vers);
  const evenement = (type, { x, y }, boutons) => cdp.send('Input.dispatchMouseEvent', {
    type, x, y, button: 'left', buttons: boutons, clickCount: 1, pointerType: 'pen',
  });
  await evenement('mousePressed', a, 1);
  for (let k = 1; k <= 8; k++) {
    await evenement('mouseMoved', { x: a.x + ((b.x - a.x) * k) / 8, y: a.y + ((b.y - a.y) * k) / 8 }, 1);
  }
  await evenement('mouseReleased', b, 0);
  await cdp.detach();
}

// The keys of one page of a settings view, as { place: id }.
export function placesDe(vue, page) {
  return Object.fromEntries(vue.pages[page].touches.map((t) => [t.place, t.id]));
}

// The bodies of the page's saves of all pages, in order.
export function suivreEnvois(page) {
  const envois = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/reglages/pages') {
      envois.push(r.postDataJSON());
    }
  });
  return envois;
}

// Texts the catalogue translates that still show in English under the element `racine` (the
// whole document and its title when none): text nodes, placeholders, tooltips, accessible
// names and alternative texts.
export function restesAnglais(page, racine = null) {
  const catalogue = JSON.parse(readFileSync(join(RACINE, 'web', 'catalogue.json'), 'utf8'));
  return page.evaluate(({ catalogue, racine }) => {
    const textes = [];
    const marcher = (n) => {
      if (n.nodeType === 3) {
        textes.push(n.nodeValue.trim());
      } else if (n.nodeType === 1 && n.tagName !== 'SCRIPT') {
        for (const a of ['placeholder', 'title', 'aria-label', 'alt']) {
          if (n.hasAttribute(a)) textes.push(n.getAttribute(a).trim());
        }
        n.childNodes.forEach(marcher);
      }
    };
    if (racine) {
      marcher(document.querySelector(racine));
    } else {
      marcher(document.documentElement);
      textes.push(document.title);
    }
    return [...new Set(textes.filter((t) => catalogue[t] && catalogue[t] !== t))];
  }, { catalogue, racine });
}
